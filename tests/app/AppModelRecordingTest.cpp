// The model's recording commands on a private sound server: toggling, the stop sequence,
// finalisation, automatic upload, "--record-for", finishing what an earlier run left and a
// disk that fills up mid-recording.

#include "ModelHarness.h"

#include "launch/LaunchOptions.h"
#include "platform/GlobalHotKey.h"
#include "platform/x11/PrivateDisplay.h"
#include "platform/x11/XcbHotKeyBackend.h"
#include "support/LoopbackHttpServer.h"
#include "support/SmallDisk.h"
#include "support/pulse/PulseSandbox.h"
#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/TrackWriter.h"
#include "json/JsonSchema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <pulse/error.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using kalvoro::test::PrivateDisplay;
using kalvoro::test::X11Peer;
using kalvoro::test::xdotool;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Fixture for the recording tests. SetUp() starts a private sound server and then the harness and
// two tone players that connect to it; TearDown() takes those clients down again. Tests either use
// the harness made here or replace it with one configured for their own case.
class AppModelRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server must run before anything else is built, because the harness and the players
        // are all given its address. A fatal failure here also keeps the test body from running.
        QString error;
        ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
        harness = std::make_unique<ModelHarness>(sandbox.server());
        // The two sinks carry different frequencies, so a track can be recognised by its tone: 440
        // Hz belongs to the microphone side and 660 Hz to the call side.
        voice = std::make_unique<TonePlayer>(sandbox.server(), u"micsink"_s, 440.0);
        call = std::make_unique<TonePlayer>(sandbox.server(), u"call"_s, 660.0);
        voice->start();
        call->start();
    }

    void TearDown() override
    {
        // The model goes first, while the sources it may be capturing still exist. Some tests have
        // already reset the harness by now, and resetting an empty pointer does nothing.
        harness.reset();
        voice.reset();
        call.reset();
    }

    // Records for about `length` with `title` typed meanwhile; returns the stopped id.
    QString record(AppModel &model, const QString &title, std::chrono::milliseconds length)
    {
        // Starting is asynchronous, so the helper waits for isRecording() before it goes on. It
        // returns once the recording has stopped but not once it is finalised; callers wait for
        // finalizing() to become empty before they look at the saved result.
        model.toggleRecording();
        // A fatal assertion cannot be used in a function that returns a value, so a failed start
        // is reported here and the helper then leaves with an empty id.
        EXPECT_TRUE(waitUntil([&] { return model.isRecording(); }));
        if (!model.isRecording())
            return {};
        // The id has to be taken while the recording runs, since it is read from the recorder's
        // current state.
        const QString id = model.recorder().state().recording->id;
        model.setPendingTitle(title);
        spin(length);
        // The stop, unlike the start, is checked without a wait: isRecording() must already be
        // false when the toggle returns.
        model.toggleRecording();
        EXPECT_FALSE(model.isRecording());
        return id;
    }

    // Declared before the harness and the players, so it is destroyed after them and the server
    // outlives its clients.
    PulseSandbox sandbox{PulseSandbox::callAndMicrophone()};
    std::unique_ptr<ModelHarness> harness;
    std::unique_ptr<TonePlayer> voice;
    std::unique_ptr<TonePlayer> call;
};

// Follows one recording through its whole life: starting, running, saving, saved. The checks made
// straight after a toggle do not run the event loop in between, so they also pin down which state
// changes happen before toggleRecording() returns.
TEST_F(AppModelRecordingTest, ToggleRecordsAndTheStopSavesSelectsAndFinalises)
{
    AppModel &model = harness->start();
    model.toggleRecording();
    EXPECT_TRUE(model.isStartingRecording());
    model.toggleRecording(); // a start is under way: ignored
    ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
    EXPECT_FALSE(model.isStartingRecording());
    ASSERT_EQ(model.recordings().size(), 1); // listed from the start
    const Recording current = model.recordings().first();

    EXPECT_FALSE(model.canDelete(current)); // the recording being made
    // The model itself must ignore the request; it may not rely on callers asking canDelete()
    // first.
    model.deleteRecordings({current});
    EXPECT_EQ(model.recordings().size(), 1);

    const qint64 ticks = model.tick();
    spin(1200ms);
    // At one tick per 100 ms, 1200 ms gives about 12 ticks. Asking for 5 leaves room for a busy
    // machine.
    EXPECT_GE(model.tick(), ticks + 5); // ticks every 100 ms in tests
    ASSERT_TRUE(model.recordingElapsed());
    EXPECT_GE(*model.recordingElapsed(), 1.0);

    // The blanks and the newline around the title are there to be trimmed: the saved title is
    // compared without them further down.
    model.setPendingTitle(u"  Созвон с командой \n"_s);
    model.toggleRecording();
    EXPECT_FALSE(model.isRecording());
    EXPECT_FALSE(model.recordingElapsed());
    EXPECT_EQ(model.pendingTitle(), QString());
    EXPECT_EQ(model.selectedID(), current.id);
    EXPECT_EQ(model.status(current).kind, RecordingStatus::saving);
    EXPECT_FALSE(model.canDelete(current)); // being finalised
    const qint64 stoppedAt = model.tick();
    spin(300ms);
    EXPECT_EQ(model.tick(), stoppedAt); // the tick stopped with the recording

    // Compression and saving go on after the stop. The duration, the final status and the .m4a
    // files can be checked only once this set is empty.
    ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
    const Recording *saved = harness->find(current.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->title, u"Созвон с командой"_s);
    EXPECT_GT(saved->duration, 1.0);
    // The upper bound is loose on purpose: about 1.2 s was recorded, and the limit only has to
    // catch a duration that is plainly wrong.
    EXPECT_LT(saved->duration, 5.0);
    EXPECT_EQ(model.status(*saved).kind, RecordingStatus::localOnly);
    EXPECT_TRUE(QFile::exists(harness->model->store().directory(current.id) + u"/mic.m4a"_s));
    EXPECT_TRUE(QFile::exists(harness->model->store().directory(current.id) + u"/system.m4a"_s));
    EXPECT_TRUE(model.canDelete(*saved));
    EXPECT_FALSE(model.problem());
}

// Checks that a start reuses the connection opened earlier and therefore loses little of the
// sound. It does so in two ways: by counting the application's connections and by finding where a
// known tone begins in each saved track.
TEST_F(AppModelRecordingTest, InARunningAppTheRecordingStartsWithTheToggle)
{
    AppModel &model = harness->start();
    const auto appConnections = [&] {
        QByteArray clients;
        // When pactl fails the count is -1, which can match neither the wait nor the later
        // comparison with 1, so a failed listing is not taken for an answer.
        if (!sandbox.pactl({u"list"_s, u"clients"_s}, &clients))
            return -1;
        return int(clients.count("application.name = \"Kalvoro\""));
    };
    // Running: the sound server was reached in the background meanwhile.
    ASSERT_TRUE(waitUntil([&] { return appConnections() == 1; }));
    // The fixture's 440 and 660 Hz tones keep playing into the same sinks. These use 1000 and 1500
    // Hz so that the search for the onset can tell them apart from the others.
    TonePlayer speaking(sandbox.server(), u"micsink"_s, 1000.0, 0.3f, TonePlayer::tightQueue);
    TonePlayer remote(sandbox.server(), u"call"_s, 1500.0, 0.3f, TonePlayer::tightQueue);
    speaking.start();
    remote.start();
    ASSERT_TRUE(waitUntil([&] { return speaking.toneStartedAt() && remote.toneStartedAt(); }));
    spin(50ms);

    // Both tones sound at the toggle, so every captured sample of either track holds them;
    // what the capture missed is silence at the start of the track.
    model.toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
    const QString id = model.recorder().state().recording->id;
    // Both captures run on the connection that was already open: none was made for them,
    // which is what lost the first ~0.4 s of a meeting.
    EXPECT_EQ(appConnections(), 1);
    spin(1000ms);
    model.toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));

    const QString folder = harness->model->store().directory(id);
    const struct
    {
        const char *file;
        double frequency;
    } tracks[] = {{"mic.m4a", 1000.0}, {"system.m4a", 1500.0}};
    // Each track is searched for its own tone, so swapped tracks would fail here just as a late
    // start would.
    for (const auto &t : tracks) {
        SCOPED_TRACE(t.file);
        const std::optional<Track> track = decodeCompressed(folder + u'/' + QString::fromLatin1(t.file));
        ASSERT_TRUE(track);
        const std::optional<double> onset = toneOnset(*track, t.frequency, 0.1);
        ASSERT_TRUE(onset);
        std::printf("%s: the tone is there from %.3f s\n", t.file, *onset);
        // How soon exactly (within 100 ms) is BM_StartWarm's to measure, side by side with
        // a start on a new connection; here the meeting's opening words must be there, on a
        // machine that may be busy with a parallel or sanitised test.
        EXPECT_LE(*onset, 0.4);
    }
}

TEST_F(AppModelRecordingTest, TheHotKeyTogglesRecordingWhileAnotherWindowHasTheFocus)
{
    // Declared first so that it is destroyed last, after the window and the hot key backend
    // created below it.
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    const std::unique_ptr<XcbHotKeyBackend> keys = XcbHotKeyBackend::open();
    ASSERT_TRUE(keys);
    AppModel &model = harness->start();
    // The key runs the same toggle the other tests call directly, so one combination both starts
    // and stops the recording.
    const GlobalHotKey hotKey(*keys, GlobalHotKey::appKeys, GlobalHotKey::appID, [&model] { model.toggleRecording(); });
    ASSERT_TRUE(hotKey.isRegistered());

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
    spin(500ms);
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return !model.isRecording(); }));
    ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
    ASSERT_EQ(model.recordings().size(), 1);
    // The keys were pressed about 500 ms apart, so even with some loss at the start more than 0.3
    // s must have been recorded.
    EXPECT_GT(model.recordings().first().duration, 0.3);
    harness.reset(); // before the display goes
}

// A title made only of a space, a newline and a tab counts as empty once trimmed, so the recording
// keeps the generated title that begins with "Запись ".
TEST_F(AppModelRecordingTest, AnEmptyTypedTitleKeepsTheDefault)
{
    AppModel &model = harness->start();
    const QString id = record(model, u" \n\t"_s, 300ms);
    ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
    ASSERT_TRUE(harness->find(id));
    EXPECT_TRUE(harness->find(id)->title.startsWith(u"Запись "_s)) << harness->find(id)->title.toStdString();
}

// The first row meets every condition and each other row breaks exactly one of them, so a wrong
// upload points at the condition that was not honoured.
TEST_F(AppModelRecordingTest, AutomaticUploadOnlyForASignedInApprovedUserWhoTurnedItOn)
{
    const struct
    {
        const char *name;
        bool autoUpload;
        bool signedIn;
        UserStatus status;
        bool uploads;
    } rows[] = {
        {"on, approved", true, true, UserStatus::approved, true},
        {"off", false, true, UserStatus::approved, false},
        {"pending user", true, true, UserStatus::pending, false},
        {"signed out", true, false, UserStatus::approved, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer server;
        User user;
        user.id = u"u1"_s;
        user.status = row.status;
        user.quota = {3600, 0, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC)};
        server.serve("GET", "/v1/me", ScriptedResponse::json(json::encode(user).toStdString()));
        server.serve("GET", "/v1/transcripts", ScriptedResponse::json(R"({"items":[]})"));
        // The upload is answered with an error because only the attempt matters here: the test
        // counts the requests the server received, not transcripts created.
        server.serve("POST", "/v1/transcripts", ScriptedResponse::json(R"({"code":"x","message":"нет"})", 400));
        harness = std::make_unique<ModelHarness>(sandbox.server());
        harness->useServer(server.url("/v1"));
        // The server address, the setting and the tokens are put in place before start(), so the
        // model already finds them when it comes up.
        harness->settings.setBool(SettingsKey::autoUpload, row.autoUpload);
        if (row.signedIn)
            harness->writeTokens(server.url("/v1"));
        AppModel &model = harness->start();
        // The recording starts only after the account state is known. This keeps the late answer
        // out of this test; the next one covers it.
        ASSERT_TRUE(waitUntil(
            [&] { return row.signedIn ? model.me().has_value() : model.auth().kind == AuthState::signedOut; }));

        const QString id = record(model, {}, 300ms);
        ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
        // An upload that must not happen can only be shown by giving it time to appear, hence this
        // pause before the requests are counted.
        spin(300ms);
        std::size_t uploads = 0;
        for (const RecordedRequest &r : server.requests())
            if (r.method == "POST" && r.path == "/v1/transcripts") {
                ++uploads;
                EXPECT_EQ(r.parts.size(), 5u); // title, start, recording id and both tracks
            }
        EXPECT_EQ(uploads, row.uploads ? 1u : 0u);
        // The server belongs to this pass of the loop while the harness belongs to the fixture, so
        // the model has to go before its server does.
        harness.reset();
    }
}

// The recording is finalised while the account is still unknown, and the upload has to be decided
// later. The second row turns the setting off in between, which shows that its value counts at the
// time the account answers, not at the time of the stop.
TEST_F(AppModelRecordingTest, AutomaticUploadWaitsForAnAccountThatAnswersLateAndAsksTheSettingThen)
{
    const struct
    {
        const char *name;
        bool turnedOffWhileWaiting;
        std::size_t uploads;
    } rows[] = {{"still on", false, 1}, {"turned off while waiting", true, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackHttpServer server;
        User user;
        user.id = u"u1"_s;
        user.status = UserStatus::approved;
        user.quota = {3600, 0, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::UTC)};
        // The account answers only when the test lets it.
        auto answer = std::make_shared<std::atomic<bool>>(false);
        // The handler blocks until the test sets the flag, so it has to run on another thread than
        // the test; that is why the flag is atomic. It is captured as a shared pointer, so it
        // lives as long as the handler does.
        server.on("GET", "/v1/me", [answer, body = json::encode(user).toStdString()](const RecordedRequest &) {
            while (!*answer)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return ScriptedResponse::json(body);
        });
        server.serve("GET", "/v1/transcripts", ScriptedResponse::json(R"({"items":[]})"));
        server.serve("POST", "/v1/transcripts", ScriptedResponse::json(R"({"code":"x","message":"нет"})", 400));
        harness = std::make_unique<ModelHarness>(sandbox.server());
        harness->useServer(server.url("/v1"));
        harness->settings.setBool(SettingsKey::autoUpload, true);
        harness->writeTokens(server.url("/v1"));
        AppModel &model = harness->start();

        record(model, {}, 300ms);
        ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
        const auto uploads = [&] {
            std::size_t count = 0;
            // Each comparison adds 1 or 0, so the sum is the number of upload requests.
            for (const RecordedRequest &r : server.requests())
                count += r.method == "POST" && r.path == "/v1/transcripts";
            return count;
        };
        // The recording is complete by now, yet nothing may have been sent, because the model does
        // not know whose account it would go to.
        EXPECT_FALSE(model.me().has_value());
        EXPECT_EQ(uploads(), 0u);

        if (row.turnedOffWhileWaiting)
            harness->settings.setBool(SettingsKey::autoUpload, false);
        *answer = true;
        ASSERT_TRUE(waitUntil([&] { return model.isApproved(); }));
        // For the row that expects 0 this holds at once and proves little. The pause and the
        // second count catch an upload that comes late, or a second one in the row that expects 1.
        EXPECT_TRUE(waitUntil([&] { return uploads() == row.uploads; }));
        spin(300ms);
        EXPECT_EQ(uploads(), row.uploads);
        harness.reset();
    }
}

// Plain and exponent notation both work: 0.8 and 8e-1 ask for the same length. A word, a leading
// space, a missing value and a single dash must all leave the application idle rather than start a
// recording of some default length.
TEST_F(AppModelRecordingTest, RecordForRecordsThatLongAndIgnoresAnythingElse)
{
    const struct
    {
        QStringList arguments;
        bool records;
    } rows[] = {
        {{u"--record-for"_s, u"0.8"_s}, true},
        {{u"--record-for"_s, u"8e-1"_s}, true},
        {{u"--record-for"_s, u"soon"_s}, false},
        {{u"--record-for"_s, u" 1"_s}, false},
        {{u"--record-for"_s}, false},
        {{u"-record-for"_s, u"1"_s}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(u'|').toStdString());
        harness = std::make_unique<ModelHarness>(sandbox.server());
        AppModel &model = harness->start(parseLaunchOptions(QStringList{u"kalvoro"_s} + row.arguments).recordFor);
        bool everRecorded = false;
        // A recording of 0.8 s starts and ends by itself within the 1500 ms below, so looking at
        // isRecording() afterwards would miss it. The signal handler remembers that it was ever
        // true.
        QObject::connect(&model, &AppModel::recordingStateChanged, [&] { everRecorded |= model.isRecording(); });
        spin(1500ms);
        EXPECT_EQ(everRecorded, row.records);
        EXPECT_FALSE(model.isRecording());
        if (row.records) {
            ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
            ASSERT_EQ(model.recordings().size(), 1);
            // The tolerance accepts 0.4 to 1.2 s, since starting and stopping both shift the
            // captured length.
            EXPECT_NEAR(model.recordings().first().duration, 0.8, 0.4);
        } else {
            EXPECT_TRUE(model.recordings().isEmpty());
        }
        harness.reset();
    }
}

// The server answers a second after the application first asks: the start is slow, and
// the time asked for counts from the moment the recording runs.
TEST_F(AppModelRecordingTest, RecordForCountsFromTheMomentTheRecordingRuns)
{
    // The fixture's harness is dropped while the server still answers; a new one is made only
    // after the pause.
    harness.reset();
    QElapsedTimer clock;
    clock.start();
    sandbox.pause();
    // The server is woken from a second thread, so it resumes after a second whatever the test's
    // own thread is waiting for.
    std::thread waking([this] {
        std::this_thread::sleep_for(1s);
        sandbox.resume();
    });
    harness = std::make_unique<ModelHarness>(sandbox.server());
    AppModel &model = harness->start(parseLaunchOptions({u"kalvoro"_s, u"--record-for"_s, u"0.2"_s}).recordFor);
    std::optional<qint64> startedAt;
    std::optional<qint64> stoppedAt;
    // Each signal writes the current time into one of the two variables, chosen by whether a
    // recording runs at that moment.
    QObject::connect(&model, &AppModel::recordingStateChanged,
                     [&] { (model.isRecording() ? startedAt : stoppedAt) = clock.elapsed(); });
    const bool stopped = waitUntil([&] { return stoppedAt.has_value(); }, 20s);
    // Joined before the assertions: a failing one returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    waking.join();
    ASSERT_TRUE(startedAt) << "never recorded";
    ASSERT_TRUE(stopped) << "recording since " << *startedAt << " ms, never stopped";
    ASSERT_GE(*startedAt, 1000) << "the start was not slow";
    // Counted from the launch, the 200 ms would have been over before the recording began, as the
    // start alone takes at least 1000 ms. The 5 ms below the requested time allow for timer
    // rounding.
    EXPECT_GE(*stoppedAt - *startedAt, 195);
    ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
    EXPECT_EQ(model.recordings().size(), 1);
}

// The sound server stops answering (SIGSTOP) as a recording starts. The start waits on the
// event loop, so the window goes on painting: a timer keeps its beat all along. The model
// shows the start under way, then the server's timeout, and leaves no folder behind; nor
// does a model that goes while such a start waits.
TEST_F(AppModelRecordingTest, AServerThatStopsAnsweringDuringTheStartNeverFreezesTheWindow)
{
    constexpr auto timeout = 3000ms;
    harness = std::make_unique<ModelHarness>(sandbox.server(), timeout);
    AppModel &model = harness->start();
    const auto connected = [&] {
        QByteArray clients;
        return sandbox.pactl({u"list"_s, u"clients"_s}, &clients) && clients.contains("application.name = \"Kalvoro\"");
    };
    // Waits for the open connection first, so the pause hits the start of a recording and not the
    // first contact with the server.
    ASSERT_TRUE(waitUntil(connected));
    const auto folders = [&] { return QDir(harness->libraryRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); };

    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0;
    qint64 longestGap = 0;
    int beatsWhileStarting = 0;
    QTimer beat;
    beat.setInterval(20ms);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // The longest distance between two beats shows how long the event loop was blocked. The
        // clock starts before the toggle, so time spent inside toggleRecording() itself counts
        // too.
        longestGap = std::max(longestGap, now - lastBeat);
        lastBeat = now;
        beatsWhileStarting += model.isStartingRecording() ? 1 : 0;
    });
    sandbox.pause();
    beat.start();
    model.toggleRecording();
    EXPECT_TRUE(model.isStartingRecording());
    const bool ended = waitUntil([&] { return !model.isStartingRecording(); }, 30s);
    const qint64 took = clock.elapsed();
    beat.stop();
    // The server is resumed before the first fatal check, so a failure does not leave it paused
    // for the teardown.
    sandbox.resume();
    ASSERT_TRUE(ended);
    std::printf("start given up after %lld ms; the longest pause of the event loop meanwhile %lld ms\n",
                static_cast<long long>(took), static_cast<long long>(longestGap));
    EXPECT_FALSE(model.isRecording());
    ASSERT_TRUE(model.problem());
    EXPECT_EQ(model.problem()->title, QString::fromUtf8(pa_strerror(PA_ERR_TIMEOUT)));
    EXPECT_GE(took, timeout.count());
    EXPECT_GT(beatsWhileStarting, 10);
    // A start that blocked the loop for the whole 3000 ms timeout would leave a gap of about that
    // length, twice the 1500 ms allowed here.
    EXPECT_LT(longestGap, timeout.count() / 2);
    EXPECT_TRUE(folders().isEmpty()) << folders().join(u' ').toStdString();

    sandbox.pause();
    model.toggleRecording();
    spin(300ms);
    EXPECT_TRUE(model.isStartingRecording());
    EXPECT_EQ(folders().size(), 1); // made before the streams are waited for
    // The model is destroyed while the server is still paused, so it must be able to abandon the
    // start without an answer from it.
    harness->model.reset();
    sandbox.resume();
    spin(300ms); // whatever the server still says about that start goes nowhere
    EXPECT_TRUE(folders().isEmpty()) << folders().join(u' ').toStdString();
}

// Fills a small disk through a real recording, once started by a toggle and once by the option,
// then enlarges the disk and starts the model again. The sound must survive both steps: raw after
// the stop, compressed after the second start.
TEST_F(AppModelRecordingTest, AFullDiskEndsTheRecordingKeepsWhatItHoldsAndTheNextStartFinalisesIt)
{
    const QString diskFull = u"Диск заполнен — запись остановлена, всё записанное сохранено"_s;
    const struct
    {
        const char *name;
        QStringList arguments;
        QString title;
    } rows[] = {
        {"started by the user", {u"kalvoro"_s}, u"Планёрка"_s},
        {"--record-for", {u"kalvoro"_s, u"--record-for"_s, u"3600"_s}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SmallDisk disk(1024 * 1024);
        if (!disk.isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
        harness = std::make_unique<ModelHarness>(sandbox.server());
        // The library root becomes a link to the small disk before the model starts, so everything
        // the model stores there counts against that disk. Creating the link fails if something
        // already exists at that path.
        ASSERT_TRUE(QFile::link(disk.path(), harness->libraryRoot()));
        AppModel &model = harness->start(parseLaunchOptions(row.arguments).recordFor);
        // A single argument is just the program name, so this row needs the toggle; in the other
        // row the option starts the recording.
        if (row.arguments.size() == 1)
            model.toggleRecording();
        ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
        const QString id = model.recorder().state().recording->id;
        const QString folder = model.store().directory(id);
        model.setPendingTitle(row.title);

        // The tracks as the recording leaves them, before anything compresses them.
        std::optional<Track> mic;
        std::optional<Track> system;
        // Connected without a receiver object, the handler runs directly inside the signal, which
        // lets it read the raw files at the very moment the recording stops.
        QObject::connect(&model, &AppModel::recordingStateChanged, [&] {
            if (model.isRecording())
                return;
            mic = readRaw(folder + u"/mic.caf"_s);
            system = readRaw(folder + u"/system.caf"_s);
        });
        // Only the full disk can end it: the recording was asked for an hour.
        ASSERT_TRUE(waitUntil([&] { return !model.isRecording(); }, 60s));
        ASSERT_TRUE(mic && system);
        EXPECT_GT(mic->seconds(), 1.0);
        EXPECT_GT(system->seconds(), 1.0);
        // Finding the fixture's microphone tone shows that the file holds real sound and not
        // merely the right length.
        EXPECT_NEAR(dominantFrequency(*mic, 0.5, 1.0), 440, 5);
        ASSERT_TRUE(model.problem());
        EXPECT_EQ(model.problem()->title, diskFull);
        EXPECT_EQ(model.recorder().lastError(), diskFull);
        EXPECT_EQ(model.selectedID(), id);

        ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
        const Recording *saved = harness->find(id);
        ASSERT_TRUE(saved);
        if (row.title.isEmpty()) {
            EXPECT_TRUE(saved->title.startsWith(u"Запись "_s)) << saved->title.toStdString();
        } else {
            EXPECT_EQ(saved->title, row.title);
        }
        EXPECT_TRUE(saved->hasMic && saved->hasSystem);
        // The two tracks may end at slightly different points; the recording's duration is that of
        // the longer one.
        const double longest = std::max(mic->seconds(), system->seconds());
        EXPECT_FALSE(QFile::exists(harness->libraryRoot() + u"/.reserve"_s));
        // The compressed tracks do not fit in the room the stop gave back: both stay raw.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{u"meta.json"_s, u"mic.caf"_s, u"system.caf"_s}));
        EXPECT_NEAR(saved->duration, longest, 1e-6);

        // Room again: the next start finishes whatever the full disk left raw.
        harness->model.reset();
        // From 1 MiB to 16 MiB, enough for the compressed tracks to be written while the raw ones
        // still exist.
        ASSERT_TRUE(disk.resize(16 << 20));
        // The same harness starts a second model on the same library, this time without a
        // recording length, so neither row begins a new recording.
        AppModel &next = harness->start();
        ASSERT_TRUE(waitUntil([&] { return next.finalizing().isEmpty(); }, 30s));
        // Looked up again, because the earlier pointer came from the model that has been destroyed
        // since.
        saved = harness->find(id);
        ASSERT_TRUE(saved);
        EXPECT_NEAR(saved->duration, longest, 1e-6);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), (QStringList{u"meta.json"_s, u"mic.m4a"_s, u"system.m4a"_s}));
        EXPECT_FALSE(next.problem());
        harness.reset(); // before the disk goes
    }
}

// Needs no sound server, since nothing is recorded: the test writes the remains of two interrupted
// recordings itself and then starts a model over them.
TEST(AppModelStartupTest, RecordingsLeftUnfinishedAreFinalisedAtStart)
{
    ModelHarness harness;
    // A separate store on the same folder prepares the files before the model exists, so the model
    // can learn of them only from the disk.
    LibraryStore store(harness.libraryRoot());
    QStringList ids;
    for (int i = 0; i < 2; ++i) {
        // The start times are one second apart, so the two recordings do not share one.
        Recording r = store.create(u"Оборванная %1"_s.arg(i), QDateTime::currentDateTimeUtc().addSecs(i));
        r.hasMic = true;
        store.save(r);
        // What a process killed mid-compression leaves: the raw track and a partial file.
        TrackWriter writer(store.directory(r.id) + u"/mic.caf"_s, 0);
        // At 48000 samples a second in one channel, 48000 * (i + 1) samples make 1 s for the first
        // recording and 2 s for the second; the durations are checked against these lengths below.
        writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(48000 * (i + 1), 0.1f)), std::nullopt);
        QFile partial(store.directory(r.id) + u"/mic.partial.m4a"_s);
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write("half an encoder's output");
        ids.append(r.id);
    }

    AppModel &model = harness.start();
    // Checked before the event loop runs again: both recordings must be marked as being finalised
    // by the time start() returns. Comparing sets leaves their order open.
    EXPECT_EQ(model.finalizing(), (QSet<QString>{ids[0], ids[1]}));
    for (const Recording &r : model.recordings())
        EXPECT_EQ(model.status(r).kind, RecordingStatus::saving);
    ASSERT_TRUE(waitUntil([&] { return model.finalizing().isEmpty(); }, 30s));
    for (int i = 0; i < 2; ++i) {
        const Recording *r = harness.find(ids[i]);
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->duration, i + 1.0, 0.1);
        EXPECT_TRUE(QFile::exists(store.directory(r->id) + u"/mic.m4a"_s));
        // Once the compressed track is in place the raw one has to be gone, or the recording would
        // look unfinished again.
        EXPECT_FALSE(QFile::exists(store.directory(r->id) + u"/mic.caf"_s));
    }
}

} // namespace
