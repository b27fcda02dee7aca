/*
 * Drives CallDetector by hand, with neither an audio server nor real timers. A test reports
 * streams with streamSeen() and streamGone(); the detector asks its hooks to arm a wait, and
 * settle() plays the expiry of that wait, which may lead to an offer. Offers and commands land in
 * a log that take() hands out and empties. Answers go back through answered(), and since the hooks
 * merely log a command, the test itself reports the recording's real state with setRecording().
 */
#include "app/CallDetector.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Has to differ from the 777 used by callStream(), or each sample stream would count as the
// application's own.
constexpr qint64 ourPID = 4242;

// By default this is a stream that counts as a call: another process, running, not on a monitor,
// at a normal sample rate. Tests change single fields to see which of them rule it out.
RecordStream callStream(quint32 id, const QString &application = u"Telegram"_s)
{
    return {.id = id, .applicationName = application, .mediaName = u"record"_s, .processID = 777, .rate = 48000};
}

// The detector with its hooks written down: timers are armed by the test firing `settled`.
struct Detector
{
    // The hooks hold this pointer and read the flags at the time of the call, so a test may change
    // enabled or recording after construction. A copy of this object would still write into the
    // original.
    Detector()
        : detector(CallDetector::Hooks{
                       .enabled = [this] { return enabled; },
                       .recording = [this] { return recording; },
                       .arm = [this](quint32 id) { armed.insert(id); },
                       .disarm = [this](quint32 id) { armed.erase(id); },
                       .offerStart = [this](const QString &app) { log.push_back("start " + app.toStdString()); },
                       .offerStop = [this] { log.push_back("stop?"); },
                       .withdraw = [this] { log.push_back("withdraw"); },
                       .startRecording = [this] { log.push_back("record"); },
                       .stopRecording = [this] { log.push_back("halt"); },
                   },
                   ourPID, {u"Kalvoro microphone"_s})
    {}

    // The stream's timer runs out, as the host's would.
    void settle(quint32 id)
    {
        // erase() returns how many entries went, so 0 means that the detector never armed this
        // stream or has disarmed it. The entry goes before the detector is told, as a timer that
        // has fired is no longer pending.
        ASSERT_TRUE(armed.erase(id)) << "no timer for stream " << id;
        detector.settled(id);
    }
    void setRecording(bool on)
    {
        // The flag is set before the notice, so that a detector asking the recording hook in
        // response gets the new state.
        recording = on;
        detector.recordingChanged(on);
    }
    // Empties the log while returning it, so each expectation covers just what happened since the
    // previous one.
    std::vector<std::string> take() { return std::exchange(log, {}); }

    bool enabled = true;
    bool recording = false;
    std::set<quint32> armed;
    std::vector<std::string> log;
    // Declared last: the flags, the set and the log used by the hooks are built before it and
    // destroyed after it.
    CallDetector detector;
};

using Log = std::vector<std::string>;

} // namespace

TEST(CallDetector, OffersACallThatLastsAndNotBefore)
{
    Detector d;
    d.detector.streamSeen(callStream(7));
    EXPECT_EQ(d.armed, std::set<quint32>{7});
    EXPECT_TRUE(d.take().empty());
    // Changes of a stream that stays a call do not restart its wait.
    auto renamed = callStream(7);
    renamed.mediaName = u"other"_s;
    d.detector.streamSeen(renamed);
    d.settle(7);
    EXPECT_EQ(d.take(), Log{"start Telegram"});
    EXPECT_EQ(d.detector.shown(), CallDetector::Shown::Start);
}

TEST(CallDetector, StreamsThatAreNoCallNeverArmATimer)
{
    auto ours = callStream(1);
    ours.processID = ourPID;
    // Without a process id the application's stream is recognised by its media name, which is
    // among the names given to the constructor.
    auto oursWithoutPID = callStream(2);
    oursWithoutPID.processID = 0;
    oursWithoutPID.mediaName = u"Kalvoro microphone"_s;
    auto monitor = callStream(3);
    monitor.onMonitor = true;
    auto paused = callStream(4);
    paused.corked = true;
    auto levelMeter = callStream(5);
    levelMeter.rate = 25;
    auto filter = callStream(7);
    filter.processID = 0;
    filter.internal = true;
    for (const RecordStream &stream : {ours, oursWithoutPID, monitor, paused, levelMeter, filter}) {
        // A fresh detector per stream, so that one stream's history cannot hide what the next one
        // does.
        Detector d;
        d.detector.streamSeen(stream);
        EXPECT_TRUE(d.armed.empty()) << stream.id;
        d.detector.settled(stream.id); // a stray timer changes nothing either
        EXPECT_TRUE(d.take().empty()) << stream.id;
    }
    // Someone else's stream without a process id and with another name is a call.
    auto foreign = callStream(6);
    foreign.processID = 0;
    // The missing process id alone does not rule a stream out; it takes the known name or the
    // internal mark as well.
    EXPECT_TRUE(Detector().detector.isCandidate(foreign));
}

TEST(CallDetector, AShortCaptureNeverOffers)
{
    Detector d;
    d.detector.streamSeen(callStream(3));
    d.detector.streamGone(3);
    // The end of the stream has to cancel its wait, not merely make the expiry harmless.
    EXPECT_TRUE(d.armed.empty());
    d.detector.settled(3); // a timer that fired as the stream went
    EXPECT_TRUE(d.take().empty());
}

TEST(CallDetector, NotNowMeansNoNewOfferForThatStream)
{
    Detector d;
    d.detector.streamSeen(callStream(1));
    d.settle(1);
    d.detector.answered(false);
    EXPECT_EQ(d.take(), Log{"start Telegram"});
    // Paused and taken up again: still the same call.
    auto paused = callStream(1);
    paused.corked = true;
    d.detector.streamSeen(paused);
    d.detector.streamSeen(callStream(1));
    // settle() insists on an armed timer, so the resumed stream does get a new wait. It is at the
    // expiry that the earlier refusal counts and no offer appears.
    d.settle(1);
    EXPECT_TRUE(d.take().empty());
    // Another stream is another call.
    d.detector.streamSeen(callStream(2, u"Zoom"_s));
    d.settle(2);
    EXPECT_EQ(d.take(), Log{"start Zoom"});
}

TEST(CallDetector, AcceptingRecordsAndTheEndOfTheCallOffersTheStop)
{
    Detector d;
    d.detector.streamSeen(callStream(1));
    d.settle(1);
    // Accepting only requests the recording. It is under way once setRecording(true) reports it,
    // and that report ties it to the offer.
    d.detector.answered(true);
    EXPECT_EQ(d.take(), (Log{"start Telegram", "record"}));
    d.setRecording(true);
    EXPECT_TRUE(d.detector.recordingFromOffer());
    // The app's own streams come and go without effect.
    auto ours = callStream(50);
    ours.processID = ourPID;
    d.detector.streamSeen(ours);
    d.detector.streamGone(50);
    EXPECT_TRUE(d.take().empty());

    d.detector.streamGone(1);
    EXPECT_EQ(d.take(), Log{"stop?"});
    // The same answer now means stop, because the stop question is the one on show.
    d.detector.answered(true);
    EXPECT_EQ(d.take(), Log{"halt"});
}

TEST(CallDetector, TheStopIsOfferedOnlyWhenEveryCallHasEnded)
{
    Detector d;
    d.detector.streamSeen(callStream(1));
    d.detector.streamSeen(callStream(2));
    d.settle(1);
    d.settle(2); // while the offer is up: the same offer speaks for it
    EXPECT_EQ(d.take(), Log{"start Telegram"});
    d.detector.answered(true);
    d.setRecording(true);
    d.detector.streamGone(1);
    // The log holds the accepted start and no stop question: call 1 has ended, but call 2 is still
    // running.
    EXPECT_EQ(d.take(), Log{"record"});
    d.detector.streamGone(2);
    EXPECT_EQ(d.take(), Log{"stop?"});
    // "Продолжить": the recording goes on, nothing more is asked.
    d.detector.answered(false);
    d.detector.streamSeen(callStream(3));
    d.detector.streamGone(3);
    EXPECT_TRUE(d.take().empty());
}

TEST(CallDetector, ACallThatComesBackTakesTheStopOfferAway)
{
    Detector d;
    d.detector.streamSeen(callStream(1));
    d.settle(1);
    d.detector.answered(true);
    d.setRecording(true);
    d.detector.streamGone(1);
    EXPECT_EQ(d.take(), (Log{"start Telegram", "record", "stop?"}));
    d.detector.streamSeen(callStream(2));
    // The second call has to settle before the question is withdrawn. From then on it counts as
    // running, so its end raises the question once more.
    d.settle(2);
    EXPECT_EQ(d.take(), Log{"withdraw"});
    d.detector.streamGone(2);
    EXPECT_EQ(d.take(), Log{"stop?"});
    // Stopped by the hot key meanwhile: the question goes.
    d.setRecording(false);
    EXPECT_EQ(d.take(), Log{"withdraw"});
}

TEST(CallDetector, TheOfferGoesWhenItsCallEndsOrTheHotKeyRecords)
{
    {
        Detector d;
        d.detector.streamSeen(callStream(1));
        d.settle(1);
        d.detector.streamGone(1);
        EXPECT_EQ(d.take(), (Log{"start Telegram", "withdraw"}));
        EXPECT_EQ(d.detector.shown(), CallDetector::Shown::None);
    }
    {
        Detector d;
        d.detector.streamSeen(callStream(1));
        d.settle(1);
        // The recording begins without an answer to the offer, as with the hot key. The offer has
        // become pointless and goes, and the recording is not credited to it.
        d.setRecording(true);
        EXPECT_EQ(d.take(), (Log{"start Telegram", "withdraw"}));
        // Not the offer's recording: the end of the call asks nothing.
        EXPECT_FALSE(d.detector.recordingFromOffer());
        d.detector.streamGone(1);
        EXPECT_TRUE(d.take().empty());
    }
}

// The expiry during a recording uses up the call's one chance. Ending the recording does not bring
// the offer back, and as the recording did not come from an offer, the end of the call asks
// nothing either.
TEST(CallDetector, ACallThatSettlesWhileRecordingIsNeverOffered)
{
    Detector d;
    d.setRecording(true);
    d.detector.streamSeen(callStream(1));
    d.settle(1);
    d.setRecording(false);
    d.detector.streamGone(1);
    EXPECT_TRUE(d.take().empty());
}

TEST(CallDetector, TurnedOffNothingIsOffered)
{
    Detector d;
    d.enabled = false;
    d.detector.streamSeen(callStream(1));
    // The wait is armed even when offers are off, or settle() would fail here; the setting is
    // consulted when the wait expires.
    d.settle(1);
    EXPECT_TRUE(d.take().empty());
}

TEST(CallDetector, AFailedStartLeavesNoClaimOnTheNextRecording)
{
    Detector d;
    d.detector.streamSeen(callStream(1));
    d.settle(1);
    d.detector.answered(true);
    // Must clear the claim left by the accepted offer. Otherwise the later hot key recording would
    // pass for the offer's and be met with a stop question when call 1 ends.
    d.setRecording(false); // the start attempt ended without a recording
    d.setRecording(true);  // the hot key, later
    EXPECT_FALSE(d.detector.recordingFromOffer());
    d.detector.streamGone(1);
    EXPECT_EQ(d.take(), (Log{"start Telegram", "record"}));
}

TEST(CallDetector, Texts)
{
    // The name is tidied before use. A blank one is replaced by a general phrase, runs of white
    // space including line breaks become one space, and long names are cut: 100 letters become 59
    // and an ellipsis, 60 characters in all.
    EXPECT_EQ(CallDetector::startText(u"Zoom"_s), u"Похоже, начался звонок в Zoom — записать?"_s);
    EXPECT_EQ(CallDetector::startText(u"  "_s), u"Похоже, начался звонок в другом приложении — записать?"_s);
    EXPECT_EQ(CallDetector::startText(u"Zoom\nMeetings\t "_s), u"Похоже, начался звонок в Zoom Meetings — записать?"_s);
    EXPECT_EQ(CallDetector::startText(QString(100, u'x')),
              u"Похоже, начался звонок в "_s + QString(59, u'x') + u"… — записать?"_s);
    EXPECT_EQ(CallDetector::stopText(), u"Звонок закончился — остановить запись?"_s);
}
