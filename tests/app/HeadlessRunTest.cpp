// The real application binary without a desktop: offscreen, no X11, no session bus.
// "--record-for" records, stops, finalises and uploads exactly as with a window.

#include "app/AppSettings.h"
#include "app/SettingsStore.h"
#include "library/LibraryStore.h"
#include "server/TokenStore.h"
#include "server/WireRecords.h"
#include "support/EventLoop.h"
#include "support/LoopbackHttpServer.h"
#include "support/pulse/PulseSandbox.h"
#include "support/pulse/TonePlayer.h"
#include "tracks/TrackFinalizer.h"
#include "json/JsonSchema.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The application's environment without a desktop, its files in `home`.
QProcessEnvironment headless(const QTemporaryDir &home, const QString &pulseServer)
{
    // Starts from the test's own environment, so search paths still work, and then removes the
    // variables through which the application could reach the real desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    // The tests depend on these folders: recordings and tokens are looked for directly under home,
    // and the settings file under home/config.
    env.insert(u"KALVORO_HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    env.insert(u"PULSE_SERVER"_s, pulseServer);
    return env;
}

QProcessEnvironment headless(const QTemporaryDir &home, const PulseSandbox &sandbox)
{
    return headless(home, sandbox.server());
}

TEST(HeadlessRunTest, RecordForRecordsFinalisesAndUploadsWithoutADesktop)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    TonePlayer voice(sandbox.server(), u"micsink"_s, 440.0);
    TonePlayer call(sandbox.server(), u"call"_s, 660.0);
    voice.start();
    call.start();

    LoopbackHttpServer server;
    User user;
    user.id = u"u1"_s;
    user.status = UserStatus::approved;
    user.quota = {3600, 0, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC)};
    server.serve("GET", "/v1/me", ScriptedResponse::json(json::encode(user).toStdString()));
    server.serve("GET", "/v1/transcripts", ScriptedResponse::json(R"({"items":[]})"));
    // Answers an upload with a transcript that repeats the client_recording_id it was sent, so the
    // answer belongs to the recording the application has just made, whose id the test cannot know
    // beforehand.
    server.on("POST", "/v1/transcripts", [](const RecordedRequest &request) {
        Transcript t;
        t.id = u"t1"_s;
        t.title = u"x"_s;
        t.startedAt = t.createdAt = QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC);
        for (const auto &part : request.parts)
            if (part.name == "client_recording_id")
                t.clientRecordingId = QString::fromStdString(part.content);
        return ScriptedResponse::json(json::encode(t).toStdString(), 202);
    });

    QTemporaryDir home;
    const QUrl base = server.url("/v1");
    SettingsStore settings(home.filePath(u"config/Kalvoro/settings.json"_s));
    AppSettings(settings).setServerURL(base.toString());
    settings.setBool(SettingsKey::autoUpload, true);
    // The file name is derived from the server's address, so base must be the same one that went
    // into the settings; otherwise the application would not find these tokens and would start
    // signed out.
    QFile tokens(QDir(home.path()).filePath(TokenStore::fileName(base)));
    ASSERT_TRUE(tokens.open(QIODevice::WriteOnly));
    tokens.write(R"({"access":"a","accessExpiresAt":"2030-01-01T00:00:00Z","refresh":"r"})");
    // Closing flushes the buffer, so the application finds the whole file when it starts.
    tokens.close();

    QProcess app;
    app.setProcessEnvironment(headless(home, sandbox));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(KALVORO_APP), {u"--record-for"_s, u"2"_s});
    ASSERT_TRUE(app.waitForStarted());

    auto uploads = [&] {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest &r : server.requests())
            if (r.method == "POST" && r.path == "/v1/transcripts")
                found.push_back(r);
        return found;
    };
    // Until the service's answer is stored with the recording.
    auto answerStored = [&] {
        // A new store is opened on every poll, because the files are written by another process.
        const QList<Recording> listed = LibraryStore(home.filePath(u"recordings"_s)).list();
        return !listed.isEmpty() && listed.first().transcriptID.has_value();
    };
    // The event loop runs so that QProcess notices if the application ends.
    const bool uploaded = waitUntil([&] { return answerStored() || app.state() == QProcess::NotRunning; }, 60s);
    // Taken before kill(), after which the process would be stopped in any case.
    const bool stillRunning = app.state() == QProcess::Running;
    app.kill();
    app.waitForFinished();
    // An upload must really have reached the server, since the wait alone may have ended with the
    // process.
    ASSERT_TRUE(uploaded && !uploads().empty());
    ASSERT_TRUE(stillRunning) << "the application ended by itself";

    const QList<Recording> recordings = LibraryStore(home.filePath(u"recordings"_s)).list();
    ASSERT_EQ(recordings.size(), 1);
    const Recording &r = recordings.first();
    EXPECT_NEAR(r.duration, 2.0, 0.7);
    EXPECT_TRUE(r.hasMic && r.hasSystem);
    LibraryStore store(home.filePath(u"recordings"_s));
    EXPECT_TRUE(store.micPath(r).endsWith(u".m4a"_s));
    EXPECT_TRUE(store.systemPath(r).endsWith(u".m4a"_s));
    EXPECT_EQ(r.transcriptID, u"t1"_s);

    const RecordedRequest upload = uploads().front();
    std::vector<std::string> names;
    for (const auto &part : upload.parts)
        names.push_back(part.name);
    // The order is part of the check: the text fields come before the two tracks in the request
    // body.
    EXPECT_EQ(names, (std::vector<std::string>{"title", "started_at", "client_recording_id", "mic", "system"}));
}

// A fifth of a second, and a start that takes seconds (the server answers only then): the
// time counts from the moment the recording runs, so it still ends and is finalised.
TEST(HeadlessRunTest, AShortRecordForAfterASlowStartStillStops)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    QTemporaryDir home;
    const QString root = home.filePath(u"recordings"_s);

    // With the sound server paused, the start of the recording hangs until the thread resumes it
    // about 3 seconds later. A limit of 0.2 seconds counted from launch would be over long before
    // there was anything to stop.
    sandbox.pause();
    std::thread waking([&sandbox] {
        std::this_thread::sleep_for(3s);
        sandbox.resume();
    });
    QProcess app;
    app.setProcessEnvironment(headless(home, sandbox));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(KALVORO_APP), {u"--record-for"_s, u"0.2"_s});
    // The result is kept and asserted after join(). A failed ASSERT returns from the test at once,
    // and destroying a thread that is still joinable ends the whole process.
    const bool launched = app.waitForStarted();
    waking.join();
    ASSERT_TRUE(launched);

    LibraryStore store(root);
    // The path of the microphone's track changes to .m4a once the recording is finalised, so its
    // ending serves as the sign of completion.
    const auto finalised = [&] {
        const QList<Recording> listed = store.list();
        return listed.size() == 1 && store.micPath(listed.first()).endsWith(u".m4a"_s);
    };
    const bool done = waitUntil([&] { return finalised() || app.state() == QProcess::NotRunning; }, 30s);
    const bool stillRunning = app.state() == QProcess::Running;
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(done && finalised()) << "the recording never stopped";
    ASSERT_TRUE(stillRunning) << "the application ended by itself";
    EXPECT_TRUE(store.list().first().hasMic);
}

TEST(HeadlessRunTest, ARecordingKilledMidwayIsFinishedFromItsRawTracksAtTheNextStart)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    TonePlayer voice(sandbox.server(), u"micsink"_s, 440.0);
    voice.start();
    QTemporaryDir home;
    const QString root = home.filePath(u"recordings"_s);

    // Killed mid-recording, while the compressed copies are being written beside the raw tracks.
    QProcess first;
    first.setProcessEnvironment(headless(home, sandbox));
    first.start(QStringLiteral(KALVORO_APP), {u"--record-for"_s, u"60"_s});
    ASSERT_TRUE(first.waitForStarted());
    const auto folder = [&]() -> QString {
        const QStringList folders = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return folders.isEmpty() ? QString() : root + u'/' + folders.first();
    };
    // Both partial copies must exist and the raw microphone track must hold at least 2 seconds, so
    // the kill leaves something of each kind behind. A track that cannot be measured yet counts as
    // 0.
    const auto underWay = [&] {
        const QString at = folder();
        return !at.isEmpty() && QFile::exists(at + u"/mic.partial.m4a"_s) &&
               QFile::exists(at + u"/system.partial.m4a"_s) &&
               TrackFinalizer::length(at + u"/mic.caf"_s).value_or(0) >= 2.0;
    };
    QDeadlineTimer deadline(60000);
    // Polls every 10 ms to catch the state soon after it arises. processEvents() lets QProcess
    // notice an exit, which ends the loop without waiting for the deadline.
    while (!underWay() && !deadline.hasExpired() && first.state() == QProcess::Running) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // The loop may also have ended through the deadline or an exit, so the state is checked once
    // more before the kill.
    const bool caught = underWay();
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(caught) << "the recording was never seen under way";

    const QList<Recording> left = LibraryStore(root).list();
    ASSERT_EQ(left.size(), 1);
    LibraryStore store(root);
    // The cut-off copies are not tracks: the raw ones are.
    EXPECT_TRUE(store.micPath(left.first()).endsWith(u"mic.caf"_s));
    EXPECT_TRUE(store.systemPath(left.first()).endsWith(u"system.caf"_s));
    const double micRaw = TrackFinalizer::length(store.micPath(left.first())).value_or(0);
    // The two raw tracks may differ in length, and the recording's duration is expected to be that
    // of the longer one. Measured now, because the raw files are gone after the second start.
    const double longest = std::max(micRaw, TrackFinalizer::length(store.systemPath(left.first())).value_or(0));

    QProcess second;
    second.setProcessEnvironment(headless(home, sandbox));
    // Started without arguments: the unfinished recording must be picked up without being asked
    // for.
    second.start(QStringLiteral(KALVORO_APP), {});
    ASSERT_TRUE(second.waitForStarted());
    const bool finished = waitUntil(
        [&] {
            const QList<Recording> now = store.list();
            return now.size() == 1 && store.micPath(now.first()).endsWith(u".m4a"_s) &&
                   store.systemPath(now.first()).endsWith(u".m4a"_s) && now.first().duration > 0;
        },
        60s);
    second.kill();
    second.waitForFinished();
    ASSERT_TRUE(finished);
    EXPECT_NEAR(store.list().first().duration, longest, 1e-6);
    // Neither the raw tracks nor the partial copies may remain. entryList() sorts by name, so the
    // expected list has to be in that order.
    EXPECT_EQ(QDir(store.directory(left.first().id)).entryList(QDir::Files),
              (QStringList{u"meta.json"_s, u"mic.m4a"_s, u"system.m4a"_s}));
    // Compressed from the raw track, the whole of it.
    EXPECT_NEAR(TrackFinalizer::length(store.micPath(store.list().first())).value_or(0), micRaw, 1024.0 / 48000);
}

// An import killed half-way leaves its hidden folder with part of the track in the library;
// the next start removes that folder and nothing else: not a finished recording, not a link
// or a file of such a name, not a folder of another name, nor what a link inside points to.
TEST(HeadlessRunTest, TheNextStartRemovesWhatAnImportCutShortLeft)
{
    QTemporaryDir home;
    const QString root = home.filePath(u"recordings"_s);
    const QString source = home.filePath(u"Лекция.flac"_s);
    QProcess ffmpeg;
    // Half an hour of sound keeps the import busy long enough to be caught in the middle.
    ffmpeg.start(u"ffmpeg"_s, {u"-nostdin"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                               u"sine=frequency=440:sample_rate=44100:duration=1800"_s, source});
    ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);

    const auto staging = [&]() -> QString {
        // QDir::Hidden is needed because names that begin with a dot are otherwise left out of the
        // listing.
        const QStringList found = QDir(root).entryList({u".import-*"_s}, QDir::Dirs | QDir::Hidden);
        return found.isEmpty() ? QString() : root + u'/' + found.first();
    };
    const auto underWay = [&] {
        const QString at = staging();
        // Waits for more than 64 KiB, so the folder holds a real piece of the track when the
        // process is killed.
        return !at.isEmpty() && QFileInfo(at + u"/system.m4a"_s).size() > 64 * 1024;
    };
    QProcess first;
    // No sound server answers at this address; importing a file has to work without one.
    first.setProcessEnvironment(headless(home, u"unix:/nonexistent/kalvoro-test"_s));
    first.start(QStringLiteral(KALVORO_APP), {u"--import"_s, source});
    ASSERT_TRUE(first.waitForStarted());
    QDeadlineTimer deadline(60000);
    while (!underWay() && !deadline.hasExpired() && first.state() == QProcess::Running) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    const bool caught = underWay();
    first.kill();
    first.waitForFinished();
    ASSERT_TRUE(caught) << "the import was never seen under way";
    // Remembered before the lookalikes are created, because staging() returns the first match and
    // could then name one of them.
    const QString left = staging();
    // The half-made import must not be listed as a recording.
    EXPECT_TRUE(LibraryStore(root).list().isEmpty());

    // What must stay: a finished recording, things outside the library reached through links,
    // entries that only look like a staging folder.
    LibraryStore store(root);
    const Recording finished = store.create(u"Планёрка"_s, QDateTime::currentDateTimeUtc());
    const QDir outside(home.filePath(u"outside"_s));
    ASSERT_TRUE(outside.mkpath(u"."_s));
    QFile kept(outside.filePath(u"keep.txt"_s));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("не трогать");
    kept.close();
    // A link inside the folder that is to be removed. The cleanup must delete the link itself;
    // following it would empty the outside folder.
    ASSERT_TRUE(QFile::link(outside.path(), left + u"/escape"_s));
    // The target is a folder, so a check that follows links would take this entry for a staging
    // folder.
    ASSERT_TRUE(QFile::link(outside.path(), root + u"/.import-Link01"_s));
    QFile lookalike(root + u"/.import-File01"_s);
    ASSERT_TRUE(lookalike.open(QIODevice::WriteOnly));
    lookalike.close();
    // A real folder that fits the pattern .import-*, so a cleanup going by that prefix alone would
    // remove it and fail the last check.
    ASSERT_TRUE(QDir(root).mkdir(u".import-notes"_s));

    QProcess second;
    second.setProcessEnvironment(headless(home, u"unix:/nonexistent/kalvoro-test"_s));
    second.start(QStringLiteral(KALVORO_APP), {});
    ASSERT_TRUE(second.waitForStarted());
    const bool removed =
        waitUntil([&] { return !QFileInfo::exists(left) || second.state() != QProcess::Running; }, 30s);
    // Gives the application time to go on removing, so that a wrong deletion following the right
    // one is still seen.
    spin(300ms);
    const bool stillRunning = second.state() == QProcess::Running;
    second.kill();
    second.waitForFinished();
    // The wait also ends when the process stops, so the folder's absence is checked again.
    ASSERT_TRUE(removed && !QFileInfo::exists(left));
    EXPECT_TRUE(stillRunning) << "the application ended by itself";

    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, finished.id);
    EXPECT_TRUE(QFile::exists(outside.filePath(u"keep.txt"_s)));
    // isSymLink() looks at the entry itself, so this shows that the link is still there, apart
    // from what it points to.
    EXPECT_TRUE(QFileInfo(root + u"/.import-Link01"_s).isSymLink());
    EXPECT_TRUE(QFileInfo(root + u"/.import-File01"_s).isFile());
    EXPECT_TRUE(QFileInfo(root + u"/.import-notes"_s).isDir());
}

} // namespace
