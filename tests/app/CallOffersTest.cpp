/*
 * Runs the call offers end to end against a sandboxed sound server and a notification server
 * belonging to the test. Separate parecord processes play the other applications;
 * PulseRecordStreams reports their streams, CallOffers passes them through its detector and shows
 * offers through the notifier, and the test answers by invoking an action on the notification.
 * Offers begin with startOffers(), so a test can change the settings first or watch the bare
 * streams without them. The waits are real seconds, because the detector's delay is running for
 * real.
 */
#include "app/CallOffers.h"
#include "ModelHarness.h"
#include "platform/NotifierCallOffers.h"
#include "platform/dbus/FreedesktopNotifier.h"
#include "platform/dbus/NotificationServer.h"
#include "platform/pulse/PulseRecordStreams.h"
#include "support/EventLoop.h"
#include "support/pulse/PulseSandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

using namespace kalvoro;
using kalvoro::test::ModelHarness;
using kalvoro::test::NotificationServer;
using kalvoro::test::spin;
using kalvoro::test::waitUntil;
using kalvoro::testing::PulseSandbox;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// `parecord` in a process of its own, recording `device` into nothing.
class OtherRecorder
{
public:
    // Waits until the process has started, because its id is not known earlier. The id is kept in
    // a member since QProcess reports 0 once the process has ended, and the tests still compare
    // against it then.
    OtherRecorder(const PulseSandbox &sandbox, const QString &device)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"PULSE_COOKIE"_s);
        m_process.setProcessEnvironment(environment);
        m_process.start(u"parecord"_s, {u"--server=%1"_s.arg(sandbox.server()), u"--device=%1"_s.arg(device),
                                        u"--raw"_s, u"/dev/null"_s});
        m_process.waitForStarted();
        m_pid = m_process.processId();
    }
    ~OtherRecorder() { stop(); }

    qint64 pid() const { return m_pid; }
    // May be called repeatedly: the destructor calls it again after an explicit stop, and a
    // process that is no longer running is left alone.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    qint64 m_pid = 0;
};

class CallOffersTest : public ::testing::Test
{
protected:
    // The order matters: the server has to be up before the harness is given its address, and the
    // streams use the connection of the harness's capture. A failed start ends the setup, and the
    // test body is then skipped.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
        harness = std::make_unique<ModelHarness>(sandbox.server());
        harness->start();
        streams = std::make_unique<PulseRecordStreams>(harness->capture.connection());
    }

    // Taken down against the order of building: the offers refer to the streams and the model, and
    // the streams to a connection that belongs to the harness.
    void TearDown() override
    {
        offers.reset();
        streams.reset();
        harness.reset();
    }

    void startOffers() { offers = std::make_unique<CallOffers>(*harness->model, *streams, notifications); }

    std::vector<test::NotificationService::Shown> shown() const { return server.service.shown(); }

    PulseSandbox sandbox{PulseSandbox::callAndMicrophone()};
    // Declared above the notifier, so that it is built before the notifier which posts to it.
    NotificationServer server;
    // The one notifier of the application, and the offers over it.
    FreedesktopNotifier notifier{QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s};
    NotifierCallOffers notifications{notifier};
    std::unique_ptr<ModelHarness> harness;
    std::unique_ptr<PulseRecordStreams> streams;
    std::unique_ptr<CallOffers> offers;
};

} // namespace

TEST_F(CallOffersTest, TheStreamsTellWhoRecordsWhat)
{
    // Keyed by stream id, so a later report about the same stream replaces the earlier one and the
    // map shows the latest state.
    std::map<quint32, RecordStream> seen;
    QObject::connect(streams.get(), &RecordStreamSource::streamSeen,
                     [&](const RecordStream &stream) { seen[stream.id] = stream; });
    QObject::connect(streams.get(), &RecordStreamSource::streamGone, [&](quint32 id) { seen.erase(id); });
    // Counts the streams of one process; the comparison adds 1 or 0.
    const auto withPID = [&](qint64 pid) {
        int count = 0;
        for (const auto &[id, stream] : seen)
            count += stream.processID == pid;
        return count;
    };

    OtherRecorder microphone(sandbox, u"microphone"_s);
    OtherRecorder monitor(sandbox, u"call.monitor"_s);
    // PulseAudio reports a new stream on its source and running. PipeWire first reports it
    // corked and on no source, until the session manager has linked it a moment later, and
    // then tells the rest in a change: what counts is the state the streams settle in.
    const auto settled = [&] {
        // Internal streams are passed over. Any other must be running, and must sit on a monitor
        // exactly when it belongs to the monitor recorder.
        return std::all_of(seen.begin(), seen.end(), [&](const auto &entry) {
            const RecordStream &stream = entry.second;
            return stream.internal || (!stream.corked && stream.onMonitor == (stream.processID == monitor.pid()));
        });
    };
    // The counts are needed beside settled(), which is also true for an empty map.
    ASSERT_TRUE(waitUntil([&] { return withPID(microphone.pid()) == 1 && withPID(monitor.pid()) == 1 && settled(); }));
    for (const auto &[id, stream] : seen) {
        // The virtual microphone's own stream on its output's monitor.
        if (stream.internal)
            continue;
        EXPECT_EQ(stream.applicationName, u"parecord"_s);
        EXPECT_EQ(stream.onMonitor, stream.processID == monitor.pid());
        EXPECT_FALSE(stream.corked);
        EXPECT_GT(stream.rate, 0u);
    }

    // The app's own streams carry its process id.
    AppModel &model = *harness->model;
    model.toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
    // Two, because the application records through two streams at once; both must be gone after
    // the second toggle.
    EXPECT_TRUE(waitUntil([&] { return withPID(QCoreApplication::applicationPid()) == 2; }));
    model.toggleRecording();

    microphone.stop();
    EXPECT_TRUE(waitUntil([&] { return withPID(microphone.pid()) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return withPID(QCoreApplication::applicationPid()) == 0; }));
    // The monitor's recorder is still running, so the ends of the other streams must not have
    // removed its entry.
    EXPECT_EQ(withPID(monitor.pid()), 1);

    // A lost server ends every stream it held.
    sandbox.kill();
    EXPECT_TRUE(waitUntil([&] { return seen.empty(); }));
}

TEST_F(CallOffersTest, ACallIsOfferedAfterFiveSecondsAcceptingRecordsAndItsEndOffersTheStop)
{
    startOffers();
    AppModel &model = *harness->model;
    // Started before the process is launched, so the time measured includes the launch. An offer
    // made five seconds into the stream therefore cannot read as less than 5000 ms.
    QElapsedTimer launched;
    launched.start();
    OtherRecorder call(sandbox, u"microphone"_s);

    spin(4s);
    EXPECT_TRUE(shown().empty()) << "offered before the call lasted five seconds";
    ASSERT_TRUE(waitUntil([&] { return !shown().empty(); }));
    EXPECT_GE(launched.elapsed(), 5000);
    const auto offer = shown().front();
    EXPECT_EQ(offer.summary, u"Похоже, начался звонок в parecord — записать?"_s);
    // The list alternates between an action's key and its label, as desktop notifications define
    // it; the key is what invoke() sends back.
    EXPECT_EQ(offer.actions, (QStringList{u"accept"_s, u"Записать"_s, u"decline"_s, u"Не сейчас"_s}));

    server.service.invoke(offer.id, u"accept"_s);
    ASSERT_TRUE(waitUntil([&] { return model.isRecording(); }));
    EXPECT_TRUE(offers->detector().recordingFromOffer());
    // The app's own streams start no offer of their own.
    spin(6s);
    EXPECT_EQ(shown().size(), 1u);

    call.stop();
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 2; }));
    const auto end = shown().back();
    EXPECT_EQ(end.summary, u"Звонок закончился — остановить запись?"_s);
    EXPECT_EQ(end.actions, (QStringList{u"accept"_s, u"Остановить"_s, u"decline"_s, u"Продолжить"_s}));
    server.service.invoke(end.id, u"accept"_s);
    EXPECT_TRUE(waitUntil([&] { return !model.isRecording(); }));
}

TEST_F(CallOffersTest, AShortCaptureAMonitorAndADeclinedCallAreNotOfferedAgain)
{
    startOffers();
    {
        QElapsedTimer launched;
        launched.start();
        OtherRecorder brief(sandbox, u"microphone"_s);
        OtherRecorder monitor(sandbox, u"call.monitor"_s);
        // The brief recorder ends after 2 seconds, short of the required five. The monitor's
        // recorder runs on for 5 more, about 7 in all, so it is its source and not its length that
        // keeps it from being offered.
        spin(2s);
        brief.stop();
        spin(5s);
        EXPECT_TRUE(shown().empty());
    }

    // "Не сейчас": that call is not offered again.
    OtherRecorder call(sandbox, u"microphone"_s);
    ASSERT_TRUE(waitUntil([&] { return shown().size() == 1; }));
    server.service.invoke(shown().front().id, u"decline"_s);
    // The answer travels over the bus, so the test waits until the detector has taken it in before
    // it starts watching for a second offer.
    ASSERT_TRUE(waitUntil([&] { return offers->detector().shown() == CallDetector::Shown::None; }));
    spin(6s);
    EXPECT_EQ(shown().size(), 1u);
    EXPECT_FALSE(harness->model->isRecording());
}

TEST_F(CallOffersTest, TurnedOffInTheSettingsNothingIsOffered)
{
    // Set before the offers start, so the setting is already off when the recorder's stream
    // appears.
    harness->settings.setBool(SettingsKey::offerCallRecording, false);
    startOffers();
    OtherRecorder call(sandbox, u"microphone"_s);
    // Well past the five seconds after which the same recorder would be offered with the setting
    // on.
    spin(7s);
    EXPECT_TRUE(shown().empty());
}
