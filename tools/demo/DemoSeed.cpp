// Fills a throw-away library for the demo (tools/demo.sh) the way a user would: through
// the application's own model, recorder and service client, against the development
// service. Signs in (the service confirms and approves by itself), records each meeting
// while its two sides play into the sound server's virtual microphone and call output,
// uploads it, names the other side, asks for the summary and waits until it is ready;
// imports the given files and leaves them local.
//
//   kalvoro-demo-seed [--meeting TITLE MIC.wav CALL.wav NAME]... [--import FILE]...
//
// Everything else comes from the environment, as for the application: KALVORO_HOME (the
// library, and the token file beside it), XDG_CONFIG_HOME (the settings, with the
// service's address) and PULSE_SERVER (a private sound server: the meetings are played
// into it). Exits 0 when every recording is where it should be, 1 with the reason on stderr.

#include "app/AppModel.h"
#include "app/SettingsStore.h"
#include "library/LibraryStore.h"
#include "platform/DesktopServices.h"
#include "platform/pulse/PulseBackend.h"
#include "server/ServerConnection.h"
#include "server/TokenStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>
#include <stdexcept>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The bot link of the sign-in leads nowhere here; nothing is opened on the desktop.
class NoDesktop final : public DesktopServices
{
public:
    void openURL(const QUrl &) override {}
    void revealFile(const QString &) override {}
    void setClipboardText(const QString &) override {}
};

struct Meeting
{
    QString title;
    QString mic;  // what the user says, into the virtual microphone
    QString call; // what the other side says, into the call output
    QString otherName;
};

struct SeedPlan
{
    QList<Meeting> meetings;
    QStringList imports;
};

SeedPlan parse(const QStringList &arguments)
{
    SeedPlan plan;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--meeting"_s && i + 4 < arguments.size()) {
            plan.meetings.append({arguments[i + 1], arguments[i + 2], arguments[i + 3], arguments[i + 4]});
            i += 4;
        } else if (arguments[i] == u"--import"_s && i + 1 < arguments.size()) {
            plan.imports.append(arguments[++i]);
        } else {
            throw std::invalid_argument("usage: kalvoro-demo-seed [--meeting TITLE MIC.wav CALL.wav NAME]... "
                                        "[--import FILE]...");
        }
    }
    return plan;
}

// Runs the event loop until `done` holds; a step that never comes is an error.
void waitFor(const std::function<bool()> &done, const char *what, std::chrono::milliseconds timeout = 60s)
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            throw std::runtime_error(std::string("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void spinFor(std::chrono::milliseconds duration)
{
    const QDeadlineTimer deadline(duration);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Seeder
{
public:
    Seeder() : m_settings(SettingsStore::defaultPath()), m_capture(qEnvironmentVariable("PULSE_SERVER"))
    {
        AppEnvironment env;
        env.libraryRoot = LibraryStore::defaultRoot();
        env.settings = &m_settings;
        env.network = &m_network;
        env.capture = &m_capture;
        env.desktop = &m_desktop;
        // The tokens go to the token file of the throw-away profile, never to a keyring.
        env.connect = [this](const QUrl &url) {
            return std::make_shared<ServerConnection>(url, m_network,
                                                      TokenStore(url, ServerConnection::tokenDirectory(), nullptr));
        };
        env.reachability = [] { return Reachability::unknown; };
        env.timing = {.loginPoll = 200ms, .busySyncPause = 250ms, .idleSyncPause = 2000ms, .tick = 1000ms};
        m_model = std::make_unique<AppModel>(std::move(env));
    }

    ~Seeder()
    {
        m_model.reset();
        m_network.clearConnectionCache();
    }

    void run(const SeedPlan &plan)
    {
        AppModel &model = *m_model;
        waitFor([&] { return model.auth().kind == AuthState::signedOut; }, "the sign-in screen");
        model.startLogin();
        waitFor([&] { return model.auth().kind == AuthState::signedIn && model.isApproved(); }, "the sign-in");

        QStringList recorded;
        for (const Meeting &meeting : plan.meetings)
            recorded << record(meeting);
        for (const QString &file : plan.imports)
            import(file);

        QList<Recording> sent;
        for (const QString &id : recorded)
            sent << recording(id);
        model.upload(sent);
        for (qsizetype i = 0; i < recorded.size(); ++i)
            finish(recorded[i], plan.meetings[i].otherName);
        if (model.problem())
            throw std::runtime_error("the application reports: " + model.problem()->title.toStdString());
    }

private:
    const Recording &recording(const QString &id) const
    {
        const Recording *found = m_model->findRecording(id);
        if (!found)
            throw std::runtime_error("recording " + id.toStdString() + " is gone");
        return *found;
    }

    QString record(const Meeting &meeting)
    {
        AppModel &model = *m_model;
        model.toggleRecording();
        waitFor([&] { return model.isRecording(); }, "the recording to start", 30s);
        const QString id = model.recorder().state().recording->id;
        model.setPendingTitle(meeting.title);
        spinFor(300ms);

        // Both sides at once, each into its own part of the sound server, as in a call.
        QProcess me, other;
        for (auto [player, sink, file] :
             {std::tuple{&me, u"micsink"_s, meeting.mic}, std::tuple{&other, u"call"_s, meeting.call}}) {
            player->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            player->start(u"paplay"_s, {u"--device="_s + sink, file});
        }
        waitFor([&] { return me.state() == QProcess::NotRunning && other.state() == QProcess::NotRunning; },
                "the meeting to be played", 180s);
        if (me.exitCode() != 0 || other.exitCode() != 0)
            throw std::runtime_error("paplay could not play " + meeting.title.toStdString());
        spinFor(400ms);

        model.stopRecording();
        waitFor([&] { return !model.isRecording() && !model.finalizing().contains(id); }, "the recording to be saved");
        if (!recording(id).hasMic || !recording(id).hasSystem)
            throw std::runtime_error("the recording of " + meeting.title.toStdString() +
                                     " lacks a track: " + model.recorder().lastErrorText().toStdString());
        return id;
    }

    void import(const QString &file)
    {
        AppModel &model = *m_model;
        const qsizetype before = model.recordings().size();
        model.importFiles({file});
        waitFor([&] { return model.imports().isEmpty(); }, "the import", 120s);
        if (model.recordings().size() != before + 1)
            throw std::runtime_error("could not import " + file.toStdString());
    }

    // Transcribed, the other side named, the summary written.
    void finish(const QString &id, const QString &otherName)
    {
        AppModel &model = *m_model;
        waitFor(
            [&] {
                const RecordingStatus status = model.status(recording(id));
                if (status.kind == RecordingStatus::failed)
                    throw std::runtime_error("the service could not transcribe " + id.toStdString());
                const auto transcript = model.transcript(recording(id));
                return status.kind == RecordingStatus::done && transcript && !transcript->segments.isEmpty();
            },
            "the transcript", 120s);
        const Transcript transcript = *model.transcript(recording(id));
        for (const Speaker &speaker : transcript.speakers)
            if (!speaker.isMe)
                model.renameSpeaker(recording(id), speaker.id, otherName);
        waitFor(
            [&] {
                const auto now = model.transcript(recording(id));
                return now && std::any_of(now->speakers.cbegin(), now->speakers.cend(),
                                          [&](const Speaker &s) { return s.label == otherName; });
            },
            "the speaker's name");
        model.requestSummary(recording(id));
        waitFor(
            [&] {
                return model.status(recording(id)) == RecordingStatus{RecordingStatus::done, true};
            },
            "the summary", 120s);
    }

    SettingsStore m_settings;
    QNetworkAccessManager m_network;
    PulseBackend m_capture;
    NoDesktop m_desktop;
    std::unique_ptr<AppModel> m_model;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        const SeedPlan plan = parse(QCoreApplication::arguments());
        Seeder seeder;
        seeder.run(plan);
    } catch (const std::invalid_argument &usage) {
        std::fprintf(stderr, "%s\n", usage.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kalvoro-demo-seed: %s\n", error.what());
        return 1;
    }
    return 0;
}
