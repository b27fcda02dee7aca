// The whole road of a meeting with real peers: the development service, a private sound
// server and a private X display. Sign-in through the bot, hot key, recording, stop with a
// typed title, finalisation, automatic upload, processing, a named speaker, a summary and
// the note in the vault. Also what must survive faults on that road.

#include "ModelHarness.h"

#include "platform/GlobalHotKey.h"
#include "platform/x11/PrivateDisplay.h"
#include "platform/x11/XcbHotKeyBackend.h"
#include "support/RunTask.h"
#include "support/devserver/DevServer.h"
#include "support/pulse/PulseSandbox.h"
#include "support/pulse/Speech.h"
#include "support/pulse/TonePlayer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every status a recording showed, in order, without repeats.
class StatusTrail
{
public:
    StatusTrail(AppModel &model, QString id) : m_model(model), m_id(std::move(id))
    {
        // More than one of these signals may announce a change of status. note() works out the
        // kind afresh each time, so several signals for one change still add a single entry.
        for (auto signal : {&AppModel::finalizingChanged, &AppModel::uploadingChanged, &AppModel::remoteChanged,
                            &AppModel::recordingsChanged})
            QObject::connect(&model, signal, &model, [this] { note(); });
        // Takes the status at creation, so the trail starts with the state the recording was in
        // and not with its first change.
        note();
    }

    // Neighbouring repeats are merged, later returns are not: localOnly, localOnly, uploading,
    // localOnly is kept as localOnly, uploading, localOnly. The checks for a fall back to
    // localOnly rely on this.
    QList<RecordingStatus::Kind> kinds;

private:
    void note()
    {
        // The recording is looked up by id in the current list on each call; while it is not
        // listed, nothing is added.
        for (const Recording &r : m_model.recordings())
            if (r.id == m_id) {
                const RecordingStatus::Kind kind = m_model.status(r).kind;
                if (kinds.isEmpty() || kinds.last() != kind)
                    kinds.append(kind);
            }
    }

    AppModel &m_model;
    QString m_id;
};

// True when the wanted kinds occur in the trail in this order, with other kinds allowed before,
// between and after them. For the trail saving, localOnly, uploading and the wanted saving,
// uploading, at goes 1, 1, 2 and the result is true; for the trail uploading, saving it stops at 1
// and the result is false.
bool inOrder(const QList<RecordingStatus::Kind> &trail, const QList<RecordingStatus::Kind> &wanted)
{
    // Index of the next wanted kind. It equals the size of the list once all are found, hence the
    // bound check before wanted[at]; an empty wanted list is true for any trail.
    qsizetype at = 0;
    for (RecordingStatus::Kind kind : trail)
        if (at < wanted.size() && kind == wanted[at])
            ++at;
    return at == wanted.size();
}

TEST(EndToEndTest, FromTheHotKeyToTheVaultNote)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    X11Peer front(u"focus"_s); // the call's window has the focus, not ours
    ASSERT_TRUE(front.isReady());
    DevServer service({.stepSeconds = 0.3});

    ModelHarness harness(sandbox.server());
    harness.useServer(service.baseURL());
    harness.settings.setBool(SettingsKey::autoUpload, true);
    const QDir vault(harness.home.filePath(u"Obsidian/Встречи"_s));
    ASSERT_TRUE(vault.mkpath(u"."_s));
    harness.settings.setString(SettingsKey::vaultPath, vault.path());

    const std::unique_ptr<XcbHotKeyBackend> keys = XcbHotKeyBackend::open();
    ASSERT_TRUE(keys);
    AppModel &model = harness.start();
    // One callback serves both presses of the key: the first starts the recording and the second
    // stops it.
    const GlobalHotKey hotKey(*keys, GlobalHotKey::appKeys, GlobalHotKey::appID, [&model] { model.toggleRecording(); });

    // Sign-in: the bot link is opened, the user presses Start in the bot, an administrator
    // approves the account.
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedOut; }));
    model.startLogin();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::waitingForBot; }));
    ASSERT_EQ(harness.desktop.opened.size(), 1);
    // The start parameter of the opened link carries the login token. The test hands it to the
    // service in place of the bot, which links the confirmation to this very login.
    const QString loginToken = QUrlQuery(harness.desktop.opened.first()).queryItemValue(u"start"_s);
    ASSERT_FALSE(loginToken.isEmpty());
    service.confirm(loginToken);
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedIn && model.me(); }));
    EXPECT_FALSE(model.isApproved());
    service.approve();
    // approve() changes the account in the service, and the model learns of it through this
    // refresh. The next check needs no wait because run() returns with the task finished.
    run(model.refreshMe());
    ASSERT_TRUE(model.isApproved());

    // The meeting: both sides speak.
    TonePlayer voice(sandbox.server(), u"micsink"_s, 440.0);
    TonePlayer call(sandbox.server(), u"call"_s, 660.0);
    voice.start();
    call.start();
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
    const QString id = model.recorder().state().recording->id;
    StatusTrail trail(model, id);
    // White space at both ends, a colon and a slash. The stored title must lose the outer white
    // space but keep the punctuation, while in the note's file name both signs become hyphens.
    model.setPendingTitle(u" Планёрка: итоги/план \n"_s);
    spin(2500ms);
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return !model.isRecording(); }));
    EXPECT_EQ(model.selectedID(), id);
    // Checked without waiting: saving has to show as soon as isRecording() is seen to be false,
    // with no gap between the two.
    EXPECT_EQ(model.status(*harness.find(id)).kind, RecordingStatus::saving);

    // Finalised, uploaded automatically, transcribed.
    ASSERT_TRUE(waitUntil([&] { return model.status(*harness.find(id)).kind == RecordingStatus::done; }, 60s));
    EXPECT_TRUE(inOrder(trail.kinds, {RecordingStatus::saving, RecordingStatus::uploading, RecordingStatus::queued,
                                      RecordingStatus::processing, RecordingStatus::done}))
        << "trail of " << trail.kinds.size() << " statuses";
    // Looks from the first uploading onwards, because a finished recording may still be localOnly
    // before its automatic upload starts.
    EXPECT_FALSE(trail.kinds.mid(trail.kinds.indexOf(RecordingStatus::uploading)).contains(RecordingStatus::localOnly))
        << "local only again after the upload began";
    const Recording recording = *harness.find(id);
    EXPECT_EQ(recording.title, u"Планёрка: итоги/план"_s);
    EXPECT_NEAR(recording.duration, 2.5, 0.8);
    ASSERT_TRUE(recording.transcriptID);
    // The status can reach done before the transcript's segments are in the model, so they are
    // awaited separately.
    ASSERT_TRUE(
        waitUntil([&] { return model.transcript(recording) && !model.transcript(recording)->segments.isEmpty(); }));
    const Transcript transcript = *model.transcript(recording);
    ASSERT_EQ(transcript.speakers.size(), 2);
    EXPECT_NEAR(transcript.durationSeconds.value_or(0), recording.duration, 0.5);
    const auto other = std::find_if(transcript.speakers.cbegin(), transcript.speakers.cend(),
                                    [](const Speaker &s) { return !s.isMe; });
    ASSERT_NE(other, transcript.speakers.cend());

    // The user names the other side and asks for a summary; the note lands in the vault.
    model.renameSpeaker(recording, other->id, u"Борис"_s);
    // The new label has to be in the model's transcript before the summary is requested, because
    // the note is expected to carry that name.
    ASSERT_TRUE(waitUntil([&] {
        const auto t = model.transcript(recording);
        return t && std::any_of(t->speakers.cbegin(), t->speakers.cend(),
                                [](const Speaker &s) { return s.label == u"Борис"_s; });
    }));
    model.requestSummary(recording);
    const QString noteName = Exporter::filename({}, recording.title, recording.startedAt);
    EXPECT_TRUE(noteName.endsWith(u" Планёрка- итоги-план.md"_s)) << noteName.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(vault.filePath(noteName)); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return harness.find(id)->exportedAt.has_value(); }));
    EXPECT_EQ(model.status(*harness.find(id)), (RecordingStatus{RecordingStatus::done, true}));
    QFile note(vault.filePath(noteName));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(note.readAll()).contains(u"Борис"_s));
    // Exactly one file: an export repeated under another name would leave a second note and fail
    // here.
    EXPECT_EQ(vault.entryList(QDir::Files), QStringList{noteName});
    EXPECT_FALSE(model.problem());
    harness.model.reset(); // before the display and the sound server go
}

TEST(EndToEndTest, AServiceThatDiesMidUploadLeavesTheRecordingLocalAndRetryable)
{
    // Confirmation and approval happen by themselves in this service, so startLogin() alone leads
    // to a signed-in, approved account.
    DevServer service({.autoConfirm = true, .autoApprove = true, .stepSeconds = 0.3, .extraArguments = {u"--quiet"_s}});
    ModelHarness harness;
    harness.useServer(service.baseURL());

    // Two large finished tracks, so the upload is still under way when the service goes.
    // Their content does not matter here: only whether they survive.
    LibraryStore store(harness.libraryRoot());
    Recording recording = store.create(u"Длинная встреча"_s, QDateTime::currentDateTimeUtc());
    recording.hasMic = recording.hasSystem = true;
    recording.duration = 3600;
    store.save(recording);
    for (const char *name : {"mic.m4a", "system.m4a"}) {
        QFile track(store.directory(recording.id) + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(track.open(QIODevice::WriteOnly));
        track.write("track head");
        // Extends the ten bytes just written to 40 MiB, so the two tracks together give 80 MiB to
        // send.
        ASSERT_TRUE(track.resize(40 * 1024 * 1024));
    }
    const QByteArray micBefore = [&] {
        QFile f(store.micPath(recording));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    AppModel &model = harness.start();
    model.startLogin();
    ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedIn && model.isApproved(); }));

    model.upload({recording});
    ASSERT_EQ(model.status(recording).kind, RecordingStatus::uploading);
    // Fires from the event loop that the next wait runs, so the kill comes after upload() has
    // returned and the status is already uploading.
    QTimer::singleShot(100ms, [&] { service.kill(); });
    ASSERT_TRUE(waitUntil([&] { return model.uploading().isEmpty(); }, 60s));
    ASSERT_FALSE(service.isRunning());

    ASSERT_TRUE(model.problem());
    EXPECT_TRUE(model.problem()->isConnectivity()) << model.problem()->title.toStdString() << "\n"
                                                   << model.problem()->details.toStdString();
    EXPECT_TRUE(model.isOffline());
    // A failed upload has to return to localOnly and leave no transcriptID, otherwise the
    // recording would pass for one the service already holds.
    EXPECT_EQ(model.status(recording).kind, RecordingStatus::localOnly);
    const Recording *kept = harness.find(recording.id);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->transcriptID);
    QFile mic(store.micPath(recording));
    ASSERT_TRUE(mic.open(QIODevice::ReadOnly));
    EXPECT_EQ(mic.readAll(), micBefore);

    // The service comes back; the same recording is sent again.
    service.restart();
    // Cleared before the second upload, so that the later check for a problem speaks of that
    // upload alone.
    model.dismissProblem();
    StatusTrail trail(model, recording.id);
    model.upload({*kept});
    ASSERT_TRUE(waitUntil([&] { return model.uploading().isEmpty(); }, 60s));
    EXPECT_FALSE(model.problem());
    // uploading() may become empty before the transcriptID is stored. The trail shows whether the
    // status dropped to localOnly in that gap.
    ASSERT_TRUE(waitUntil([&] { return harness.find(recording.id)->transcriptID.has_value(); }));
    EXPECT_NE(model.status(recording).kind, RecordingStatus::localOnly);
    // From the upload straight to the service's own status, never local only between them.
    ASSERT_GE(trail.kinds.size(), 2);
    EXPECT_EQ(trail.kinds[0], RecordingStatus::localOnly);
    EXPECT_EQ(trail.kinds[1], RecordingStatus::uploading);
    EXPECT_FALSE(trail.kinds.mid(1).contains(RecordingStatus::localOnly)) << "trail of " << trail.kinds.size();
    ASSERT_TRUE(waitUntil([&] { return !model.isOffline(); }));
}

// On laptop speakers the far side comes back into the microphone, and the service's voice
// activity on the microphone's track heard the user speak while only the other side did.
TEST(EndToEndTest, OnSpeakersTheOtherSideIsNotTranscribedAsTheUser)
{
    QString error;
    const auto &spoken = voices(&error);
    ASSERT_TRUE(spoken) << error.toStdString();
    QTemporaryDir work;
    const QString farFile = work.filePath(u"far.wav"_s);
    ASSERT_TRUE(writeTrack(farFile, spoken->far));

    // The run without cancellation is the control. It shows that the echo does reach the
    // microphone and is taken for the user, so a count of zero in the other run can be credited to
    // the canceller.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "echo cancellation on" : "echo cancellation off");
        // The loopback plays the call into the microphone's sink about 150 ms late. The test plays
        // nothing else there, so speech on the microphone's track is echo.
        PulseSandbox sandbox(PulseSandbox::callAndMicrophone()
                             << u"load-module module-loopback source=call.monitor sink=micsink latency_msec=150"_s);
        ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
        DevServer service(
            {.autoConfirm = true, .autoApprove = true, .stepSeconds = 0.3, .extraArguments = {u"--quiet"_s}});
        ModelHarness harness(sandbox.server());
        harness.useServer(service.baseURL());
        harness.settings.setBool(SettingsKey::autoUpload, true);
        harness.settings.setBool(SettingsKey::echoCancellation, cancel);
        AppModel &model = harness.start();
        model.startLogin();
        ASSERT_TRUE(waitUntil([&] { return model.auth().kind == AuthState::signedIn && model.isApproved(); }));

        model.toggleRecording();
        ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
        const QString id = model.recorder().state().recording->id;
        spin(300ms);
        QProcess far;
        far.start(u"paplay"_s, {u"--server"_s, sandbox.server(), u"--device"_s, u"call"_s, farFile});
        // Blocks this thread until the speech has been played, without running the event loop
        // meanwhile.
        ASSERT_TRUE(far.waitForFinished(60000));
        // Longer than the loopback's 150 ms, so the tail of the echo is still recorded before the
        // stop.
        spin(500ms);
        model.toggleRecording();
        ASSERT_TRUE(waitUntil([&] { return model.status(*harness.find(id)).kind == RecordingStatus::done; }, 60s));

        const Recording recording = *harness.find(id);
        ASSERT_TRUE(
            waitUntil([&] { return model.transcript(recording) && !model.transcript(recording)->segments.isEmpty(); }));
        const Transcript transcript = *model.transcript(recording);
        qsizetype mine = 0;
        qsizetype theirs = 0;
        for (const Segment &segment : transcript.segments) {
            const auto speaker = std::find_if(transcript.speakers.cbegin(), transcript.speakers.cend(),
                                              [&segment](const Speaker &s) { return s.id == segment.speakerId; });
            // The conditional picks which counter to raise; a segment whose speaker is not in the
            // list counts as theirs.
            ++(speaker != transcript.speakers.cend() && speaker->isMe ? mine : theirs);
        }
        // Required in both runs: cancelling the echo must not cost the other side its own
        // segments.
        EXPECT_GT(theirs, 0);
        if (cancel) {
            EXPECT_EQ(mine, 0);
        } else {
            EXPECT_GT(mine, 0); // the echo the canceller removes
        }
        harness.model.reset();
    }
}

} // namespace
