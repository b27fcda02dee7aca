// Audio: what finalising and recording cost next to the standard tools doing the same work.
//
//   BM_Finalize60Minutes / BM_FfmpegCli60Minutes
//       compressing one 60-minute raw track with TrackFinalizer::compress, and with
//       `ffmpeg -i mic.caf -c:a aac -b:a 64k mic.m4a`; target: ratio of CPU time <= 1.1.
//   BM_RecordMinute / BM_FfmpegMinute / BM_ParecordMinute
//       CPU seconds per minute of a two-track recording (a recorder in its own process)
//       against two `ffmpeg -f pulse … -c:a aac -b:a 64k` processes recording the same two
//       sources to the same kind of files (target <= 0.6), and against two `parecord`
//       processes, which neither convert nor compress (reported beside it).
//   BM_RecordMinuteEchoOn / BM_RecordMinuteEchoOff / BM_FfmpegPulseMinute
//       CPU seconds per minute of a two-track recording of a call on speakers (speech played
//       into the call output comes back into the microphone), with the echo canceller on and
//       off, against two `ffmpeg -f pulse … -c:a aac -b:a 64k` processes recording the same
//       two sources; target: canceller on <= 0.8 of ffmpeg.
//   BM_FinalizeEcho60Minutes
//       BM_Finalize60Minutes with the microphone cleaned against a 60-minute system track,
//       as the finaliser does from raw tracks after a crash.
//   BM_RecordUnderLoad
//       a 5-minute recording while both cores spin; target: each track's length within
//       0.2 % of the recording's wall-clock duration.
//   BM_StopStreamed60Minutes / BM_StopRawOnly60Minutes
//       wall time from the stop of a 60-minute two-track recording to its finished record
//       (the writers closed, the recording finalised): with the AAC copies encoded while
//       recording, through the app's Finalizer, against raw tracks only, compressed one
//       after the other as before;
//       target <= 1 s and a ratio <= 1/40. The 60 minutes are fed to the real writers
//       faster than real time.
//   BM_LeftoverParallel60Minutes / BM_LeftoverSequential60Minutes
//       wall time to finalise two 60-minute raw tracks left by a crash: the app's Finalizer
//       (a task a track on its two low-priority threads), against one after the other;
//       target: ratio <= 0.6.
//   BM_StartWarm / BM_StartCold / BM_ParecordStart
//       milliseconds from the start command to the first captured sample: a recorder on
//       the process's connection already open, on a connection made with the start, and
//       `parecord` from its launch; targets <= 100 ms warm, <= 300 ms cold.
//
// The recordings run against a private PulseAudio server (tests/support/pulse) playing a
// tone into the call output and another into the virtual microphone. Pairs are meant to
// be run together (--benchmark_filter), so their figures share the machine's state.

#include "audio/Recorder.h"
#include "finalize/Finalizer.h"
#include "library/LibraryStore.h"
#include "platform/pulse/PulseBackend.h"
#include "support/EventLoop.h"
#include "support/FinalizeNow.h"
#include "support/RunTask.h"
#include "support/pulse/PulseSandbox.h"
#include "support/pulse/Speech.h"
#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/HostClock.h"
#include "tracks/TrackFinalizer.h"
#include "tracks/TrackWriter.h"

#include "RatioReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

double cpuSeconds(const rusage &usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ownCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

pid_t spawn(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child (after `signal`, if given); its CPU seconds, negative on failure.
double reap(pid_t pid, int signal = 0)
{
    if (pid <= 0)
        return -1;
    if (signal)
        ::kill(pid, signal);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return cpuSeconds(usage);
}

// Something for the encoder to work on: a few drifting partials and noise, fed a second
// at a time as fast as the writer takes it.
void feedSpeechLike(TrackWriter &writer, int minutes)
{
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> block(48000);
    qint64 frame = 0;
    for (int second = 0; second < minutes * 60; ++second) {
        for (float &sample : block) {
            const double t = static_cast<double>(frame++) / 48000;
            const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.1 * t);
            sample =
                static_cast<float>(envelope * (0.2 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t) +
                                               0.1 * std::sin(2 * std::numbers::pi * 720 * t) +
                                               0.05 * std::sin(2 * std::numbers::pi * 2400 * t))) +
                noise(random);
        }
        writer.append(AudioBuffer::fromFloats(48000, 1, block), std::nullopt);
    }
}

void writeSpeechLikeTrack(const QString &path, int minutes)
{
    TrackWriter writer(path, 0);
    feedSpeechLike(writer, minutes);
}

struct Raw
{
    QTemporaryDir dir;
    QString master = dir.filePath(QStringLiteral("master.caf"));
    Raw() { writeSpeechLikeTrack(master, 60); }
};

Raw &raw()
{
    static Raw shared;
    return shared;
}

void BM_Finalize60Minutes(benchmark::State &state)
{
    const QString track = raw().dir.filePath(QStringLiteral("mic.caf"));
    for (auto _ : state) {
        QFile::remove(track);
        QFile::copy(raw().master, track);
        QElapsedTimer wall;
        wall.start();
        const double before = ownCpuSeconds();
        const double seconds = TrackFinalizer::compress(track);
        const double cpu = ownCpuSeconds() - before;
        state.SetIterationTime(cpu);
        state.counters["wall_s"] = static_cast<double>(wall.elapsed()) / 1000;
        state.counters["audio_s"] = seconds;
    }
}
BENCHMARK(BM_Finalize60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FinalizeEcho60Minutes(benchmark::State &state)
{
    // The master against itself: an echo path found at once, so the canceller works throughout.
    const QString track = raw().dir.filePath(QStringLiteral("mic.caf"));
    for (auto _ : state) {
        QFile::remove(track);
        QFile::copy(raw().master, track);
        QElapsedTimer wall;
        wall.start();
        const double before = ownCpuSeconds();
        const double seconds = TrackFinalizer::compress(track, raw().master);
        const double cpu = ownCpuSeconds() - before;
        state.SetIterationTime(cpu);
        state.counters["wall_s"] = static_cast<double>(wall.elapsed()) / 1000;
        state.counters["audio_s"] = seconds;
    }
}
BENCHMARK(BM_FinalizeEcho60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FfmpegCli60Minutes(benchmark::State &state)
{
    const std::string input = raw().master.toStdString();
    const std::string output = raw().dir.filePath(QStringLiteral("cli.m4a")).toStdString();
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double cpu = reap(spawn(
            {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", input, "-c:a", "aac", "-b:a", "64k", output}));
        if (cpu < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(cpu);
        state.counters["wall_s"] = static_cast<double>(wall.elapsed()) / 1000;
    }
}
BENCHMARK(BM_FfmpegCli60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A library with one recording of two tracks, as the recorder leaves it.
struct TwoTrackLibrary
{
    QTemporaryDir dir;
    LibraryStore store{dir.filePath(QStringLiteral("recordings"))};
    Recording record;

    TwoTrackLibrary()
    {
        record = store.create(QStringLiteral("Планёрка"), QDateTime::currentDateTimeUtc());
        record.hasMic = true;
        record.hasSystem = true;
        store.save(record);
    }
    QString track(const char *name) const { return store.directory(record.id) + u'/' + QString::fromLatin1(name); }
};

// The split before a task a track: both tracks compressed one after the other, then the
// longest length stored as the duration.
void finalizeOneAfterTheOther(TwoTrackLibrary &library)
{
    double longest = 0;
    for (const QString &url : library.store.trackFiles(library.record.id))
        longest = std::max(longest, Finalizer::finalizeTrack(url));
    library.store.update(library.record.id, [longest](Recording &stored) {
        stored.duration = longest;
        return true;
    });
}

// 60 minutes into two writers, one thread each as the tracks' queues have them; times the
// stop: closing both writers, then finalising the recording (with the streamed copies as the
// app does, through its Finalizer; raw tracks only one after the other, as before).
void stopAfter60Minutes(benchmark::State &state, TrackWriter::Compression compression)
{
    for (auto _ : state) {
        TwoTrackLibrary library;
        auto mic = std::make_unique<TrackWriter>(library.track("mic.caf"), 0, compression);
        auto system = std::make_unique<TrackWriter>(library.track("system.caf"), 0, compression);
        std::thread feedingSystem([&system] { feedSpeechLike(*system, 60); });
        feedSpeechLike(*mic, 60);
        feedingSystem.join();

        QElapsedTimer wall;
        wall.start();
        mic->close();
        system->close();
        const double closed = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        if (compression == TrackWriter::Compression::none) {
            finalizeOneAfterTheOther(library);
        } else if (!test::finalizeNow(library.store, library.record.id)) {
            state.SkipWithError("finalising did not end");
            return;
        }
        const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["close_ms"] = closed * 1000;
        state.counters["finalize_ms"] = (seconds - closed) * 1000;
        const std::optional<Recording> saved = library.store.list().value(0);
        state.counters["duration_s"] = saved ? saved->duration : 0;
        if (!QFile::exists(library.track("mic.m4a")) || !QFile::exists(library.track("system.m4a")))
            state.SkipWithError("not finalised");
    }
}

void BM_StopStreamed60Minutes(benchmark::State &state)
{
    stopAfter60Minutes(state, TrackWriter::Compression::streamed);
}
BENCHMARK(BM_StopStreamed60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StopRawOnly60Minutes(benchmark::State &state)
{
    stopAfter60Minutes(state, TrackWriter::Compression::none);
}
BENCHMARK(BM_StopRawOnly60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void leftover60Minutes(benchmark::State &state, bool parallel)
{
    for (auto _ : state) {
        TwoTrackLibrary library;
        QFile::copy(raw().master, library.track("mic.caf"));
        QFile::copy(raw().master, library.track("system.caf"));
        QElapsedTimer wall;
        wall.start();
        if (parallel) {
            // The app's own finaliser: a task a track on its two threads at nice 10, the last
            // one storing the duration.
            if (!test::finalizeNow(library.store, library.record.id)) {
                state.SkipWithError("finalising did not end");
                return;
            }
        } else {
            // The same kind of pool running one task for both tracks, so only the split differs.
            QThreadPool pool;
            pool.setMaxThreadCount(2);
            pool.start([&library] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
                finalizeOneAfterTheOther(library);
            });
            pool.waitForDone();
        }
        state.SetIterationTime(static_cast<double>(wall.nsecsElapsed()) / 1e9);
        if (!QFile::exists(library.track("mic.m4a")) || !QFile::exists(library.track("system.m4a")))
            state.SkipWithError("not finalised");
    }
}

void BM_LeftoverParallel60Minutes(benchmark::State &state)
{
    leftover60Minutes(state, true);
}
BENCHMARK(BM_LeftoverParallel60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_LeftoverSequential60Minutes(benchmark::State &state)
{
    leftover60Minutes(state, false);
}
BENCHMARK(BM_LeftoverSequential60Minutes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The sandbox, with a call and a voice playing, for the recording benchmarks.
struct Stage
{
    PulseSandbox sandbox{PulseSandbox::callAndMicrophone()};
    std::unique_ptr<TonePlayer> remote;
    std::unique_ptr<TonePlayer> voice;
    QTemporaryDir dir;

    bool start()
    {
        QString error;
        if (!sandbox.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        remote = std::make_unique<TonePlayer>(sandbox.server(), u"call"_s, 440);
        voice = std::make_unique<TonePlayer>(sandbox.server(), u"micsink"_s, 1000);
        remote->start();
        voice->start();
        qputenv("PULSE_SERVER", sandbox.server().toUtf8());
        return true;
    }
};

constexpr int minute = 60;

void BM_RecordMinute(benchmark::State &state)
{
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no sound server");
        return;
    }
    for (auto _ : state) {
        const std::string root = stage.dir.filePath(QStringLiteral("library")).toStdString();
        const double cpu = reap(spawn({KALVORO_RECORD_CHILD, root, "--seconds", std::to_string(minute)}));
        if (cpu < 0) {
            state.SkipWithError("recorder failed");
            return;
        }
        state.SetIterationTime(cpu);
    }
}
BENCHMARK(BM_RecordMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a user would run to get the same files: one ffmpeg per source, straight to AAC,
// recording for a minute; the iteration time is the pair's CPU.
void recordWithFfmpeg(benchmark::State &state, const QTemporaryDir &dir)
{
    for (auto _ : state) {
        const auto ffmpeg = [&dir](const char *source, const char *name) {
            return spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "pulse", "-i", source, "-ac", "1",
                          "-ar", "48000", "-c:a", "aac", "-b:a", "64k",
                          dir.filePath(QString::fromLatin1(name)).toStdString()});
        };
        const pid_t mic = ffmpeg("microphone", "mic.m4a");
        const pid_t system = ffmpeg("call.monitor", "system.m4a");
        std::this_thread::sleep_for(std::chrono::seconds(minute));
        const double micCpu = reap(mic, SIGINT);
        const double systemCpu = reap(system, SIGINT);
        if (micCpu < 0 || systemCpu < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(micCpu + systemCpu);
    }
}

void BM_FfmpegMinute(benchmark::State &state)
{
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no sound server");
        return;
    }
    recordWithFfmpeg(state, stage.dir);
}
BENCHMARK(BM_FfmpegMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ParecordMinute(benchmark::State &state)
{
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no sound server");
        return;
    }
    const std::string server = stage.sandbox.server().toStdString();
    for (auto _ : state) {
        // The same sources, formats and fragment size (about 4096 frames) as the recorder's.
        const pid_t mic = spawn({"parecord", "--server=" + server, "--device=microphone", "--format=float32le",
                                 "--rate=44100", "--channels=1", "--latency-msec=93", "--file-format=caf",
                                 stage.dir.filePath(QStringLiteral("mic.caf")).toStdString()});
        const pid_t system = spawn({"parecord", "--server=" + server, "--device=call.monitor", "--format=float32le",
                                    "--rate=48000", "--channels=2", "--latency-msec=85", "--file-format=caf",
                                    stage.dir.filePath(QStringLiteral("system.caf")).toStdString()});
        std::this_thread::sleep_for(std::chrono::seconds(minute));
        const double micCpu = reap(mic, SIGINT);
        const double systemCpu = reap(system, SIGINT);
        if (micCpu < 0 || systemCpu < 0) {
            state.SkipWithError("parecord failed");
            return;
        }
        state.SetIterationTime(micCpu + systemCpu);
    }
}
BENCHMARK(BM_ParecordMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A call on laptop speakers: speech plays into the call output and comes back into the
// microphone 150 ms later, with the user's own voice between.
struct EchoStage
{
    PulseSandbox sandbox{PulseSandbox::callAndMicrophone()
                         << u"load-module module-loopback source=call.monitor sink=micsink latency_msec=150"_s};
    QTemporaryDir dir;
    pid_t far = -1;
    pid_t near = -1;

    ~EchoStage()
    {
        reap(far, SIGTERM);
        reap(near, SIGTERM);
    }

    bool start(int seconds)
    {
        QString error;
        const auto &spoken = voices(&error);
        if (!spoken || !sandbox.start(&error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return false;
        }
        // The conversation over and over, longer than the recording.
        const Conversation once = converse(*spoken);
        Conversation c;
        while (static_cast<qint64>(c.far.size()) < static_cast<qint64>(seconds + 10) * 48000) {
            c.far.insert(c.far.end(), once.far.begin(), once.far.end());
            c.near.insert(c.near.end(), once.near.begin(), once.near.end());
        }
        const QString farFile = dir.filePath(u"far.wav"_s);
        const QString nearFile = dir.filePath(u"near.wav"_s);
        if (!writeTrack(farFile, c.far) || !writeTrack(nearFile, c.near))
            return false;
        const std::string server = sandbox.server().toStdString();
        far = spawn({"paplay", "--server=" + server, "--device=call", farFile.toStdString()});
        near = spawn({"paplay", "--server=" + server, "--device=micsink", nearFile.toStdString()});
        qputenv("PULSE_SERVER", sandbox.server().toUtf8());
        return far > 0 && near > 0;
    }
};

void recordEchoMinute(benchmark::State &state, bool cancel)
{
    EchoStage stage;
    if (!stage.start(minute)) {
        state.SkipWithError("no sound server");
        return;
    }
    for (auto _ : state) {
        const std::string root = stage.dir.filePath(QStringLiteral("library")).toStdString();
        std::vector<std::string> command{KALVORO_RECORD_CHILD, root, "--seconds", std::to_string(minute)};
        if (cancel)
            command.emplace_back("--echo");
        const double cpu = reap(spawn(command));
        if (cpu < 0) {
            state.SkipWithError("recorder failed");
            return;
        }
        state.SetIterationTime(cpu);
    }
}

void BM_RecordMinuteEchoOn(benchmark::State &state)
{
    recordEchoMinute(state, true);
}
BENCHMARK(BM_RecordMinuteEchoOn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecordMinuteEchoOff(benchmark::State &state)
{
    recordEchoMinute(state, false);
}
BENCHMARK(BM_RecordMinuteEchoOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FfmpegPulseMinute(benchmark::State &state)
{
    EchoStage stage;
    if (!stage.start(minute)) {
        state.SkipWithError("no sound server");
        return;
    }
    recordWithFfmpeg(state, stage.dir);
}
BENCHMARK(BM_FfmpegPulseMinute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Leading samples the writer padded in (exact zeros) before the first captured one.
std::optional<double> paddedSeconds(const QString &path)
{
    const std::optional<Track> track = readRaw(path);
    if (!track || track->samples.empty())
        return std::nullopt;
    const auto first = std::find_if(track->samples.begin(), track->samples.end(), [](float v) { return v != 0; });
    if (first == track->samples.end())
        return std::nullopt;
    return static_cast<double>(first - track->samples.begin()) / track->rate;
}

// From the start command to the first captured sample of the later of the two tracks: the
// track starts at the command (host clock) and holds silence until its source delivered.
void startToFirstSample(benchmark::State &state, bool warm)
{
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no sound server");
        return;
    }
    LibraryStore store(stage.dir.filePath(QStringLiteral("starts")));
    std::unique_ptr<PulseBackend> backend;
    if (warm) {
        // A running app: its connection was made in the background at its start.
        backend = std::make_unique<PulseBackend>(stage.sandbox.server());
        test::spin(std::chrono::milliseconds(500));
    }
    for (auto _ : state) {
        if (!warm)
            backend = std::make_unique<PulseBackend>(stage.sandbox.server());
        Recorder recorder(store, *backend);
        const QDateTime commanded = QDateTime::currentDateTimeUtc();
        try {
            test::run(recorder.start(QStringLiteral("start"), true));
        } catch (const std::exception &error) {
            state.SkipWithError(error.what());
            return;
        }
        const double untilReference = static_cast<double>(commanded.msecsTo(recorder.state().since)) / 1000;
        test::spin(std::chrono::milliseconds(500));
        const std::optional<Recording> stopped = recorder.stop();
        if (!stopped) {
            state.SkipWithError("no recording");
            return;
        }
        const std::optional<double> mic = paddedSeconds(store.micPath(*stopped));
        const std::optional<double> system = paddedSeconds(store.systemPath(*stopped));
        if (!mic || !system) {
            state.SkipWithError("a track holds nothing");
            return;
        }
        state.SetIterationTime(untilReference + std::max(*mic, *system));
        state.counters["mic_ms"] = (untilReference + *mic) * 1000;
        state.counters["system_ms"] = (untilReference + *system) * 1000;
        store.deleteRecording(*stopped);
    }
}

void BM_StartWarm(benchmark::State &state)
{
    startToFirstSample(state, true);
}
BENCHMARK(BM_StartWarm)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartCold(benchmark::State &state)
{
    startToFirstSample(state, false);
}
BENCHMARK(BM_StartCold)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// parecord writes from its first captured sample on; a marker tone at a known host time
// places that sample on the host clock.
void BM_ParecordStart(benchmark::State &state)
{
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no sound server");
        return;
    }
    const std::string server = stage.sandbox.server().toStdString();
    const QString file = stage.dir.filePath(QStringLiteral("parecord.wav"));
    constexpr double markerFrequency = 2500;
    for (auto _ : state) {
        TonePlayer marker(stage.sandbox.server(), u"micsink"_s, markerFrequency, 0.3f, TonePlayer::tightQueue);
        const quint64 launched = HostClock::now();
        marker.start(launched + HostClock::ticksPerSecond);
        const pid_t recording =
            spawn({"parecord", "--server=" + server, "--device=microphone", "--format=float32le", "--rate=48000",
                   "--channels=1", "--latency-msec=85", "--file-format=wav", file.toStdString()});
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        if (reap(recording, SIGINT) < 0 || !marker.toneStartedAt()) {
            state.SkipWithError("parecord failed");
            return;
        }
        const std::optional<Track> track = readRaw(file);
        const std::optional<double> onset = track ? toneOnset(*track, markerFrequency, 0.1) : std::nullopt;
        if (!onset) {
            state.SkipWithError("no marker in the recording");
            return;
        }
        // toneOnset ends its first 10 ms window past the onset.
        const double toneAt = HostClock::seconds(*marker.toneStartedAt() - launched);
        state.SetIterationTime(std::max(0.0, toneAt - (*onset - 0.010)));
    }
}
BENCHMARK(BM_ParecordStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RecordUnderLoad(benchmark::State &state)
{
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no sound server");
        return;
    }
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::atomic<bool> spinning{true};
        std::vector<std::thread> load;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            load.emplace_back([&spinning] {
                volatile std::uint64_t n = 0;
                while (spinning.load(std::memory_order_relaxed))
                    n = n + 1;
            });
        const QString root = stage.dir.filePath(QStringLiteral("loaded"));
        const double cpu =
            reap(spawn({KALVORO_RECORD_CHILD, root.toStdString(), "--seconds", std::to_string(seconds)}));
        spinning = false;
        for (std::thread &thread : load)
            thread.join();
        const QList<Recording> recordings = LibraryStore(root).list();
        if (cpu < 0 || recordings.isEmpty()) {
            state.SkipWithError("recorder failed");
            return;
        }
        const Recording &recording = recordings.first();
        const LibraryStore store(root);
        const std::optional<double> mic = TrackFinalizer::length(store.micPath(recording));
        const std::optional<double> system = TrackFinalizer::length(store.systemPath(recording));
        if (!mic || !system) {
            state.SkipWithError("tracks missing");
            return;
        }
        state.SetIterationTime(cpu);
        state.counters["wall_clock_s"] = recording.duration;
        state.counters["mic_s"] = *mic;
        state.counters["system_s"] = *system;
        state.counters["mic_off_pct"] = 100 * (*mic - recording.duration) / recording.duration;
        state.counters["system_off_pct"] = 100 * (*system - recording.duration) / recording.duration;
    }
}
BENCHMARK(BM_RecordUnderLoad)->Arg(300)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    kalvoro::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Medians over --benchmark_repetitions, which may be interleaved; each figure is the
    // manual time (CPU time, or wall time where the benchmark says) in its pair's unit.
    reporter.printRatio("finalising / ffmpeg command line", "BM_Finalize60Minutes", "BM_FfmpegCli60Minutes", "s");
    reporter.printRatio("recording / two ffmpeg, per minute", "BM_RecordMinute", "BM_FfmpegMinute", "ms");
    reporter.printRatio("recording / two parecord, per minute", "BM_RecordMinute", "BM_ParecordMinute", "ms");
    reporter.printRatio("recording with the echo canceller / two ffmpeg, per minute", "BM_RecordMinuteEchoOn",
                        "BM_FfmpegPulseMinute", "ms");
    reporter.printRatio("recording without the echo canceller / two ffmpeg, per minute", "BM_RecordMinuteEchoOff",
                        "BM_FfmpegPulseMinute", "ms");
    reporter.printRatio("finalising with the echo canceller / without (60 minutes)", "BM_FinalizeEcho60Minutes",
                        "BM_Finalize60Minutes", "s");
    reporter.printRatio("stop to saved, streamed / raw only (60 minutes)", "BM_StopStreamed60Minutes",
                        "BM_StopRawOnly60Minutes", "ms");
    reporter.printRatio("leftover finalising, parallel / sequential", "BM_LeftoverParallel60Minutes",
                        "BM_LeftoverSequential60Minutes", "s");
    reporter.printRatio("start to first sample, warm / parecord", "BM_StartWarm", "BM_ParecordStart", "ms");
    reporter.printRatio("start to first sample, cold / parecord", "BM_StartCold", "BM_ParecordStart", "ms");
    benchmark::Shutdown();
    return 0;
}
