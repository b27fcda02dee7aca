/*
 * Runs the recorder against a sandboxed sound server and checks what it returns, what it reports
 * and what it leaves on disk. The tests start a rig, play tones where sound matters, and drive
 * start and stop while the event loop is spun. Tracks are then read back and judged by tone onset,
 * frequency and amplitude, so lost sound or a shift between tracks shows as a number. A failed
 * start must leave no folder, while a failed stop must keep the recording so that it can be
 * stopped again.
 */
#include "PulseTestSupport.h"

#include "files/FileError.h"
#include "support/FinalizeNow.h"
#include "support/SmallDisk.h"
#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/CaptureError.h"
#include "tracks/TrackFinalizer.h"

#include <QCoro/QCoroTask>
#include <QFile>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Half the played amplitude lies well clear of both silence and the full tone, so an onset is
// found neither in faint leakage nor too late.
constexpr double toneThreshold = 0.25; // tones play at 0.5

// What "meta.json" keeps of a record: everything, the start to the whole second.
bool sameStoredFields(const Recording &stored, const Recording &inMemory)
{
    Recording expected = inMemory;
    // A start at 12:00:05.730 becomes 12:00:05.000 here; the stored record is then compared with
    // this copy, and the caller's record stays untouched.
    expected.startedAt = expected.startedAt.addMSecs(-expected.startedAt.time().msec());
    return stored == expected;
}

QByteArray readMeta(const LibraryStore &store, const QString &id)
{
    QFile file(store.directory(id) + u"/meta.json"_s);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order of the steps matters: levels are read while the tones play, raw tracks after the stop,
// and only then is the record finalised. The onsets found in the raw tracks stay in use to the end
// as the reference for the compressed ones.
TEST(RecorderTest, TwoAlignedTracksFromTheCallAndTheMicrophoneSurviveFinalisation)
{
    RecorderRig rig(PulseSandbox::callAndMicrophone());
    ASSERT_NO_FATAL_FAILURE(rig.start());
    // The remote side of a call plays 440 Hz; the user speaks 1 kHz into the microphone.
    const quint64 origin = HostClock::now();
    TonePlayer remote(rig.sandbox.server(), u"call"_s, 440, 0.5f, TonePlayer::tightQueue);
    TonePlayer voice(rig.sandbox.server(), u"micsink"_s, 1000, 0.5f, TonePlayer::tightQueue);
    // Both start times hang on one origin and lie 500 ms apart. The alignment check does not rely
    // on that figure, but on the times at which the players report their tones began.
    remote.start(hostIn(1300ms, origin));
    voice.start(hostIn(1800ms, origin));

    EXPECT_EQ(rig.recorder->levels(), (Recorder::Levels{0, 0}));
    // Clock readings on both sides of the start bracket the recording's time zero, which the test
    // cannot read directly.
    const quint64 beforeStart = HostClock::now();
    run(rig.recorder->start(std::nullopt, true));
    const quint64 afterStart = HostClock::now();
    ASSERT_TRUE(rig.recorder->isRecording());
    EXPECT_FALSE(rig.recorder->lastError());
    const Recording started = *rig.recorder->state().recording;
    EXPECT_TRUE(started.hasMic && started.hasSystem);
    // No title was passed, so the recorder has to supply one itself.
    EXPECT_TRUE(started.title.startsWith(u"Запись "));

    // The later tone is due at 1800 ms, so by now both have been sounding for about a second and
    // the levels have settled.
    pauseUntil(hostIn(3000ms, origin));
    const Recorder::Levels levels = rig.recorder->levels();
    // The level is the root mean square, which for a sine is its peak over the square root of two:
    // 0.5 / 1.414 is about 0.354, and readings from 0.304 to 0.404 pass.
    EXPECT_NEAR(levels.mic, 0.5 / std::sqrt(2), 0.05);
    EXPECT_NEAR(levels.system, 0.5 / std::sqrt(2), 0.05);
    pauseUntil(hostIn(3800ms, origin));
    const quint64 beforeStop = HostClock::now();
    const std::optional<Recording> stopped = rig.recorder->stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_EQ(rig.recorder->levels(), (Recorder::Levels{0, 0}));
    // The recording runs from some moment of the start to some moment of the stop (the clock
    // it is stamped with counts whole milliseconds).
    EXPECT_LE(stopped->duration, seconds(beforeStart, HostClock::now()) + 0.001);
    // The lower bound takes the narrowest span, from the end of the start to just before the stop;
    // the upper bound takes the widest.
    EXPECT_GE(stopped->duration, seconds(afterStart, beforeStop) - 0.001);

    // Until the record is finalised, these paths lead to the raw tracks. The same calls are made
    // again after finalising and must then give the compressed files.
    const std::optional<Track> mic = readRaw(rig.store.micPath(*stopped));
    const std::optional<Track> system = readRaw(rig.store.systemPath(*stopped));
    ASSERT_TRUE(mic && system);
    const std::optional<double> micOnset = toneOnset(*mic, 1000, toneThreshold);
    const std::optional<double> systemOnset = toneOnset(*system, 440, toneThreshold);
    ASSERT_TRUE(micOnset && systemOnset);
    // The window opens 0.1 s after the onset, so it holds steady tone and not the moment it sets
    // in.
    EXPECT_NEAR(dominantFrequency(*mic, *micOnset + 0.1, *micOnset + 0.5), 1000, 5);
    EXPECT_NEAR(dominantFrequency(*system, *systemOnset + 0.1, *systemOnset + 0.5), 440, 5);
    EXPECT_LT(toneAmplitude(*mic, 440, *micOnset + 0.1, *micOnset + 0.5), 0.01); // no cross-talk
    // This window also follows the microphone's onset, the later of the two: leakage can only show
    // while the other tone is sounding.
    EXPECT_LT(toneAmplitude(*system, 1000, *micOnset + 0.1, *micOnset + 0.5), 0.01);

    // Both tracks share time zero: the tones sit as far apart as they were played.
    const double played = seconds(*remote.toneStartedAt(), *voice.toneStartedAt());
    // Positive when the microphone tone comes later: onsets at 1.82 s and 1.31 s give 0.51 s. A
    // delay common to both tracks cancels out, so this measures only how they lie against each
    // other.
    const double recorded = *micOnset - *systemOnset;
    std::printf("alignment: tones played %.4f s apart, recorded %.4f s apart (error %+.1f ms); "
                "system tone at %.3f s, microphone tone at %.3f s\n",
                played, recorded, (recorded - played) * 1000, *systemOnset, *micOnset);
    EXPECT_NEAR(recorded, played, 0.050);

    // What compressing the raw tracks after the stop makes, for the copies the writers
    // compressed while recording.
    QTemporaryDir fromRaw;
    // The copies are taken before finalising, after which mic.caf is gone. Compressing them in a
    // folder of their own leaves the library as the recorder left it, and the results are compared
    // with the finalised files further down.
    for (const char *name : {"mic", "system"}) {
        const QString copy = fromRaw.filePath(QString::fromLatin1(name) + u".caf"_s);
        ASSERT_TRUE(QFile::copy(rig.store.directory(stopped->id) + u'/' + QString::fromLatin1(name) + u".caf"_s, copy));
        TrackFinalizer::compress(copy);
    }

    // Finalised: AAC, 48 kHz, mono, about 64 kbit/s; the same offset between the tones.
    ASSERT_TRUE(test::finalizeNow(rig.store, stopped->id));
    EXPECT_TRUE(rig.store.unfinalizedIDs().isEmpty());
    const QString micFile = rig.store.micPath(*stopped);
    const QString systemFile = rig.store.systemPath(*stopped);
    EXPECT_TRUE(micFile.endsWith(u"mic.m4a"));
    EXPECT_TRUE(systemFile.endsWith(u"system.m4a"));
    EXPECT_FALSE(QFile::exists(rig.store.directory(stopped->id) + u"/mic.caf"_s));
    for (const QString &file : {micFile, systemFile}) {
        const std::optional<CompressedInfo> info = probeCompressed(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->codec, u"aac");
        EXPECT_EQ(info->rate, 48000);
        EXPECT_EQ(info->channels, 1);
        // 64 kbit/s while there is sound (a minute of tone measures it exactly, see the
        // finalizer's tests); the silence before the tones costs less.
        EXPECT_GT(info->bitRate, 20000);
        // The nominal rate plus a tenth: 64000 * 11 / 10 is 70400 bit/s.
        EXPECT_LE(info->bitRate, 64000 * 11 / 10);
        std::printf("%s: %s %d Hz, %d channel, %lld bit/s\n", qPrintable(file.section(u'/', -1)),
                    qPrintable(info->codec), info->rate, info->channels, static_cast<long long>(info->bitRate));
    }
    const std::optional<Track> micDecoded = decodeCompressed(micFile);
    const std::optional<Track> systemDecoded = decodeCompressed(systemFile);
    ASSERT_TRUE(micDecoded && systemDecoded);
    const std::optional<double> micDecodedOnset = toneOnset(*micDecoded, 1000, toneThreshold);
    const std::optional<double> systemDecodedOnset = toneOnset(*systemDecoded, 440, toneThreshold);
    ASSERT_TRUE(micDecodedOnset && systemDecodedOnset);
    const double decoded = *micDecodedOnset - *systemDecodedOnset;
    std::printf("alignment after compression: %.4f s apart (raw %.4f s, difference %+.1f ms); "
                "onsets moved by %+.1f ms (system) and %+.1f ms (microphone)\n",
                decoded, recorded, (decoded - recorded) * 1000, (*systemDecodedOnset - *systemOnset) * 1000,
                (*micDecodedOnset - *micOnset) * 1000);
    EXPECT_NEAR(decoded, recorded, 0.010);
    // The gap between the tones would stay the same if compression moved both tracks equally, so
    // each onset is also held to its own raw position.
    EXPECT_NEAR(*micDecodedOnset, *micOnset, 0.010);
    EXPECT_NEAR(*systemDecodedOnset, *systemOnset, 0.010);

    // The same as compressing after the stop: length, level and start.
    const struct
    {
        const Track &track;
        const char *reference;
        double frequency;
    } streamed[] = {{*micDecoded, "mic.m4a", 1000}, {*systemDecoded, "system.m4a", 440}};
    for (const auto &t : streamed) {
        SCOPED_TRACE(t.reference);
        const std::optional<Track> reference = decodeCompressed(fromRaw.filePath(QString::fromLatin1(t.reference)));
        ASSERT_TRUE(reference);
        // An AAC frame carries 1024 samples, about 21.3 ms at 48 kHz, so the lengths may differ by
        // one frame.
        EXPECT_NEAR(t.track.seconds(), reference->seconds(), 1024.0 / 48000);
        // The level is measured over half a second that ends 0.1 s before the end of the track,
        // where the tone is still sounding but the cut itself is left out.
        const double to = t.track.seconds() - 0.1;
        // Twenty times the logarithm of the ratio is the difference in decibels; 0.5 dB lets the
        // ratio run from about 0.944 to 1.059.
        EXPECT_NEAR(20 * std::log10(toneAmplitude(t.track, t.frequency, to - 0.5, to) /
                                    toneAmplitude(*reference, t.frequency, to - 0.5, to)),
                    0, 0.5);
        // The two fallbacks differ on purpose: if the tone were missing from both files, -1
        // against 1 fails, where equal fallbacks would pass.
        EXPECT_NEAR(toneOnset(t.track, t.frequency, toneThreshold).value_or(-1),
                    toneOnset(*reference, t.frequency, toneThreshold).value_or(1), 0.001);
    }

    const Recording finalised = rig.store.list().first();
    // Once finalised, the stored duration must match the longer of the two raw tracks.
    EXPECT_NEAR(finalised.duration, std::max(mic->seconds(), system->seconds()), 0.001);
    EXPECT_EQ(finalised.title, stopped->title);
}

TEST(RecorderTest, WithoutAnOutputTheMicrophoneIsRecordedAloneWithAWarning)
{
    // The script loads a source but no output, so there is a microphone and nothing from which
    // system sound could be taken.
    RecorderRig rig({u"load-module module-sine-source source_name=microphone rate=48000 frequency=700"_s});
    ASSERT_NO_FATAL_FAILURE(rig.start());
    run(rig.recorder->start(u"Планёрка"_s, true));
    ASSERT_TRUE(rig.recorder->isRecording());
    // Missing system sound does not fail the start: it returns normally, and the reason is left in
    // lastError() while the microphone records.
    EXPECT_EQ(rig.recorder->lastError(), u"Звук системы не пишется: no output device"_s);
    const Recording record = *rig.recorder->state().recording;
    EXPECT_TRUE(record.hasMic);
    EXPECT_FALSE(record.hasSystem);
    EXPECT_EQ(record.title, u"Планёрка");
    EXPECT_FALSE(QFile::exists(rig.store.directory(record.id) + u"/system.caf"_s));

    // Starting again while recording changes nothing.
    run(rig.recorder->start(std::nullopt, false));
    EXPECT_EQ(rig.folders().size(), 1);
    EXPECT_EQ(rig.recorder->state().recording, record);
    // The ignored start must not clear the warning either, as it still describes the recording in
    // progress.
    EXPECT_EQ(rig.recorder->lastError(), u"Звук системы не пишется: no output device"_s);

    spin(1000ms);
    const std::optional<Recording> stopped = rig.recorder->stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->hasSystem);
    EXPECT_TRUE(sameStoredFields(rig.store.list().first(), *stopped));
    const std::optional<Track> mic = readRaw(rig.store.micPath(*stopped));
    ASSERT_TRUE(mic);
    // The sine source sounds without being started, so a fixed window serves here and no onset has
    // to be found first.
    EXPECT_NEAR(dominantFrequency(*mic, 0.3, 0.8), 700, 5);
    // The raw track and the copy compressed while recording, which the finalizer renames.
    EXPECT_EQ(QDir(rig.store.directory(stopped->id)).entryList(QDir::Files),
              (QStringList{u"meta.json"_s, u"mic.caf"_s, u"mic.partial.m4a"_s}));
}

TEST(RecorderTest, WithoutSystemAudioOnlyTheMicrophoneTrackIsMade)
{
    RecorderRig rig(PulseSandbox::callAndMicrophone());
    ASSERT_NO_FATAL_FAILURE(rig.start());
    run(rig.recorder->start(std::nullopt, false));
    spin(300ms);
    // One stream while recording shows that system sound is not captured at all, rather than
    // captured and thrown away.
    EXPECT_EQ(ourRecordStreams(rig.sandbox), 1);
    const std::optional<Recording> stopped = rig.recorder->stop();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->hasMic);
    EXPECT_FALSE(stopped->hasSystem);
    EXPECT_FALSE(rig.recorder->lastError());
    // The raw track and the copy compressed while recording, which the finalizer renames.
    EXPECT_EQ(QDir(rig.store.directory(stopped->id)).entryList(QDir::Files),
              (QStringList{u"meta.json"_s, u"mic.caf"_s, u"mic.partial.m4a"_s}));
    EXPECT_EQ(ourRecordStreams(rig.sandbox), 0);

    // Stopping while idle returns nothing and saves nothing.
    const QByteArray saved = readMeta(rig.store, stopped->id);
    EXPECT_FALSE(rig.recorder->stop());
    // The whole file is compared, so a changed duration or any other altered field would show.
    EXPECT_EQ(readMeta(rig.store, stopped->id), saved);
}

TEST(RecorderTest, FailedStartsLeaveNoRecordingBehind)
{
    const struct
    {
        const char *name;
        QStringList script;
        // Both cases load the same output and no microphone, and differ only in who owns the
        // server. Refused access must therefore be told apart from a microphone that is not there.
        bool foreignOwner;
        CaptureError expected;
    } cases[] = {
        {"microphone access refused",
         {u"load-module module-null-sink sink_name=call"_s},
         true,
         CaptureError::microphoneDenied()},
        {"no microphone",
         {u"load-module module-null-sink sink_name=call"_s},
         false,
         CaptureError::failed(u"Микрофон не найден"_s)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.foreignOwner && !PulseSandbox::canRunForeignOwner()) {
            std::printf("skipped \"%s\": needs root and setpriv\n", c.name);
            continue;
        }
        RecorderRig rig(c.script, {.foreignOwner = c.foreignOwner});
        ASSERT_NO_FATAL_FAILURE(rig.start());
        // The client library takes its authentication cookie from the file this variable names. It
        // is set once the sandbox is up and before the recorder is started.
        if (c.foreignOwner)
            qputenv("PULSE_COOKIE", QFile::encodeName(rig.sandbox.foreignCookie()));
        try {
            run(rig.recorder->start(std::nullopt, true));
            ADD_FAILURE() << "started";
        } catch (const CaptureError &error) {
            EXPECT_EQ(error, c.expected);
        }
        // The environment belongs to the whole process, so a value left here would carry over into
        // the next case and later tests.
        qunsetenv("PULSE_COOKIE");
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_TRUE(rig.folders().isEmpty()) << rig.folders().join(u' ').toStdString();
    }
    // Checked outside the loop, so the wording is tested even where the refused case has to be
    // skipped.
    EXPECT_EQ(CaptureError::microphoneDenied().description(),
              u"Нет доступа к микрофону. Разрешите его в настройках системы → Конфиденциальность → Микрофон.");
}

// A disk with no room for the record, or none for the reserve beside it: the start fails
// as a full disk and leaves no folder and no reserve.
TEST(RecorderTest, AStartOnAFullDiskLeavesNothingBehind)
{
    const struct
    {
        const char *name;
        qint64 spare; // bytes left free
    } rows[] = {{"no room at all", 0}, {"room for the record but not for its reserve", 16 * 1024}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Built before the rig and so destroyed after it: the mount outlasts the store and
        // recorder that use it.
        test::SmallDisk disk(1024 * 1024);
        if (!disk.isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
        RecorderRig rig(PulseSandbox::callAndMicrophone());
        ASSERT_NO_FATAL_FAILURE(rig.start());
        // The link can be made only while the library root does not exist yet. From here on, what
        // the store writes goes to the small disk.
        ASSERT_TRUE(QFile::link(disk.path(), rig.store.root()));
        QFile spare(disk.filePath(u"spare"_s));
        ASSERT_TRUE(spare.open(QIODevice::WriteOnly));
        // The spare file claims its bytes first, the filler takes the rest, and removing the spare
        // then frees a known amount: 16384 bytes in the second row, nothing in the first.
        ASSERT_EQ(spare.write(QByteArray(row.spare, '\0')), row.spare);
        spare.close();
        ASSERT_GT(disk.fill(u"filler"_s), 0);
        ASSERT_TRUE(spare.remove());

        try {
            run(rig.recorder->start(std::nullopt, true));
            ADD_FAILURE() << "started";
        } catch (const FileError &error) {
            EXPECT_EQ(error.message(), u"Диск заполнен — запись не начата"_s);
        }
        EXPECT_FALSE(rig.recorder->isRecording());
        EXPECT_TRUE(rig.folders().isEmpty()) << rig.folders().join(u' ').toStdString();
        EXPECT_FALSE(QFile::exists(rig.recorder->reservePath()));
        EXPECT_EQ(ourRecordStreams(rig.sandbox), 0);
        rig.recorder.reset();
    }
}

// A busy disk (a download, a backup) can hold a record's write for seconds. Here another
// write holds the library for 1.5 s as the user starts: both tracks still begin with the
// toggle, and the window's thread is never held meanwhile.
TEST(RecorderTest, ARecordThatWaitsForTheDiskLosesNoneOfTheMeeting)
{
    RecorderRig rig(PulseSandbox::callAndMicrophone());
    ASSERT_NO_FATAL_FAILURE(rig.start());
    TonePlayer voice(rig.sandbox.server(), u"micsink"_s, 1000, 0.5f, TonePlayer::tightQueue);
    TonePlayer remote(rig.sandbox.server(), u"call"_s, 440, 0.5f, TonePlayer::tightQueue);
    voice.start();
    remote.start();
    // Both tones must be sounding before the recording starts. A late onset in a track can then
    // only mean that its beginning was lost.
    ASSERT_TRUE(test::waitUntil([&] { return voice.toneStartedAt() && remote.toneStartedAt(); }));
    spin(100ms);

    const Recording earlier = rig.store.create(u"Вчера"_s, QDateTime::currentDateTimeUtc().addDays(-1));
    std::atomic<bool> holding = false;
    std::thread slowWrite([&] {
        rig.store.update(earlier.id, [&](Recording &) {
            holding = true;
            std::this_thread::sleep_for(1500ms);
            return false;
        });
    });
    // The flag is set from inside the update, so the test goes on only once the library is really
    // held; otherwise the new record could get in first.
    while (!holding)
        std::this_thread::yield();

    QElapsedTimer clock;
    clock.start();
    qint64 lastBeat = 0;
    qint64 longestGap = 0;
    QTimer beat;
    beat.setInterval(20ms);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        // The timer should fire every 20 ms on this thread. If the thread were blocked for 800 ms,
        // the next beat would come that late and raise the longest gap to about 800, over the
        // limit of 500.
        longestGap = std::max(longestGap, clock.elapsed() - lastBeat);
        lastBeat = clock.elapsed();
    });
    beat.start();
    run(rig.recorder->start(std::nullopt, true));
    beat.stop();
    // Joined ahead of the assertion, which may leave the test: destroying a thread that is still
    // joinable ends the program.
    slowWrite.join();
    ASSERT_TRUE(rig.recorder->isRecording());
    EXPECT_GE(clock.elapsed(), 1000) << "the record did not wait";
    EXPECT_LT(longestGap, 500);
    spin(300ms);
    const std::optional<Recording> stopped = rig.recorder->stop();
    ASSERT_TRUE(stopped);

    const struct
    {
        QString path;
        double frequency;
    } tracks[] = {{rig.store.micPath(*stopped), 1000}, {rig.store.systemPath(*stopped), 440}};
    for (const auto &t : tracks) {
        SCOPED_TRACE(t.path.toStdString());
        const std::optional<Track> track = readRaw(t.path);
        ASSERT_TRUE(track);
        const std::optional<double> onset = toneOnset(*track, t.frequency, toneThreshold);
        ASSERT_TRUE(onset);
        std::printf("the tone is there from %.3f s\n", *onset);
        EXPECT_LT(*onset, 0.5); // not after the 1.5 s the record waited
        // The wait of 1.5 s and the 300 ms after it make about 1.8 s, so a track longer than 1.5 s
        // must include sound from the time of waiting.
        EXPECT_GT(track->seconds(), 1.5);
    }
}

TEST(RecorderTest, AStopWhoseSaveFailsKeepsTheRecordingUntilAStopSucceeds)
{
    RecorderRig rig(PulseSandbox::callAndMicrophone());
    ASSERT_NO_FATAL_FAILURE(rig.start());
    run(rig.recorder->start(std::nullopt, true));
    const Recording record = *rig.recorder->state().recording;
    spin(500ms);

    // "meta.json" cannot be replaced while a folder stands in its place.
    const QString meta = rig.store.directory(record.id) + u"/meta.json"_s;
    const QString aside = rig.store.directory(record.id) + u"/meta.aside"_s;
    ASSERT_TRUE(QFile::rename(meta, aside));
    ASSERT_TRUE(QDir().mkpath(meta + u"/blocker"_s));
    // An empty result already means that nothing was being recorded, so a failed save has to come
    // out as an exception.
    EXPECT_THROW(rig.recorder->stop(), FileError);
    // The recording still counts as running although its captures have ended; that state is what
    // lets stop() be called a second time.
    EXPECT_TRUE(rig.recorder->isRecording());
    EXPECT_EQ(rig.recorder->levels(), (Recorder::Levels{0, 0}));
    EXPECT_EQ(ourRecordStreams(rig.sandbox), 0); // the captures stopped all the same

    // Only the blocking folder goes. The original file stays under its other name, so the second
    // stop finds no meta.json and must still save the record.
    ASSERT_TRUE(QDir(meta).removeRecursively());
    const std::optional<Recording> stopped = rig.recorder->stop();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(rig.recorder->isRecording());
    EXPECT_TRUE(sameStoredFields(rig.store.list().first(), *stopped));
    // About 500 ms were recorded before the failed stop, and more than 0.4 s shows that they were
    // kept.
    EXPECT_GT(stopped->duration, 0.4);
}

} // namespace
