// Playback: how soon a recording is heard, and what playing a long one costs in memory.
//
//   BM_PlayerStart1Minute / BM_FfmpegAmix1Minute
//   BM_PlayerStart2Hours / BM_FfmpegAmix2Hours
//       wall time from PlayerModel::load + toggle to the first sample handed to the audio
//       output, against `ffmpeg -t 1 -i mic.m4a -i system.m4a -filter_complex amix -f null -`
//       on the same two files; target: ratio <= 2, and the same for two hours as for one
//       minute (the tracks are streamed, never read whole).
//   BM_PlayPeakRss
//       peak resident memory while playing 3 s of the 2-hour recording (from its start and
//       from its middle) minus the same for the 1-minute one; target <= 16 MiB.
//   BM_PlayCpuRate1 / BM_PlayCpuRate2
//       CPU time of the whole process (decoding, mixing, stretching, the audio output and
//       the event loop) while 12 s of the 1-minute recording, both tracks mixed, play at 1×
//       and at 2× (in 12 s and in 6 s of wall time); target: 2× costs <= 1.5 × what 1× does.
//
// The player plays on a private PulseAudio server (tests/support/pulse); the tracks are AAC
// made by ffmpeg: one minute of a tone per track, looped by stream copy into two hours.

#include "library/LibraryStore.h"
#include "player/PlayerModel.h"
#include "support/EventLoop.h"
#include "support/pulse/PulseSandbox.h"

#include "RatioReporter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>

using namespace kalvoro;
using namespace std::chrono_literals;

namespace {

bool ffmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-y"),
                                                        QStringLiteral("-loglevel"), QStringLiteral("error")} +
                                                arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<testing::PulseSandbox> sandbox;
    std::unique_ptr<LibraryStore> store;
    Recording minute;
    Recording hours;
    QString error;

    Fixture()
    {
        sandbox = std::make_unique<testing::PulseSandbox>(testing::PulseSandbox::callAndMicrophone());
        if (!sandbox->start(&error))
            return;
        qputenv("PULSE_SERVER", sandbox->server().toUtf8());
        store = std::make_unique<LibraryStore>(dir.filePath(QStringLiteral("recordings")));
        minute = make(60);
        hours = make(7200);
    }

    QString track(const Recording &recording, const char *name) const
    {
        return QFileInfo(store->micPath(recording)).path() + u'/' + QLatin1StringView(name) + QStringLiteral(".m4a");
    }

    Recording make(int seconds)
    {
        Recording recording = store->create(QStringLiteral("Запись"), QDateTime::currentDateTimeUtc());
        recording.duration = seconds;
        recording.hasMic = true;
        recording.hasSystem = true;
        store->save(recording);
        for (const auto &[name, frequency] : {std::pair{"mic", 1000}, std::pair{"system", 440}}) {
            const QString one = dir.filePath(QStringLiteral("%1-minute.m4a").arg(QLatin1StringView(name)));
            if (!QFile::exists(one) &&
                !ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=60").arg(frequency),
                         QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                         one}))
                error = QStringLiteral("ffmpeg could not make the one-minute tracks");
            if (!ffmpeg({QStringLiteral("-stream_loop"), QString::number(seconds / 60 - 1), QStringLiteral("-i"), one,
                         QStringLiteral("-c"), QStringLiteral("copy"), track(recording, name)}))
                error = QStringLiteral("ffmpeg could not loop the tracks");
        }
        return recording;
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

// Runs the event loop until `done` holds, without sleeping between rounds.
bool spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(100);
    }
    return true;
}

// Registered first: the memory figures are taken before other benchmarks grow the heap.
// The process's peak resident memory in KiB since the last reset.
long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Peak memory while playing 3 s from the start and 3 s from the middle.
long playingPeak(const Recording &recording, LibraryStore &store)
{
    PlayerModel player;
    bool loaded = false;
    QObject::connect(&player, &PlayerModel::loaded, [&] { loaded = true; });
    QCoreApplication::processEvents();
    // Memory freed by earlier rounds goes back to the system first, so that no round plays
    // in heap another one left behind.
    malloc_trim(0);
    resetPeak();
    player.load(recording, store);
    spinUntil([&] { return loaded; });
    player.toggle();
    test::spin(3s);
    player.seek(recording.duration / 2, true);
    test::spin(3s);
    player.pause();
    return peakKiB();
}

void BM_PlayPeakRss(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        // A first round warms the output and the codec libraries, so both figures share them.
        playingPeak(f.minute, *f.store);
        const long minute = playingPeak(f.minute, *f.store);
        const long hours = playingPeak(f.hours, *f.store);
        state.counters["minute_MiB"] = static_cast<double>(minute) / 1024;
        state.counters["hours_MiB"] = static_cast<double>(hours) / 1024;
        state.counters["difference_MiB"] = static_cast<double>(hours - minute) / 1024;
    }
}
BENCHMARK(BM_PlayPeakRss)->Iterations(1)->Unit(benchmark::kSecond);

void playerStart(benchmark::State &state, bool longOne)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    const Recording &recording = longOne ? f.hours : f.minute;
    for (auto _ : state) {
        PlayerModel player;
        bool loaded = false;
        QObject::connect(&player, &PlayerModel::loaded, [&] { loaded = true; });
        QElapsedTimer timer;
        timer.start();
        player.load(recording, *f.store);
        if (!spinUntil([&] { return loaded; })) {
            state.SkipWithError("load did not finish");
            return;
        }
        player.toggle();
        if (!spinUntil([&] { return player.samplesHandedOut() > 0; })) {
            state.SkipWithError("nothing reached the output");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        player.pause();
    }
}

void ffmpegAmix(benchmark::State &state, bool longOne)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    const Recording &recording = longOne ? f.hours : f.minute;
    const QStringList arguments{QStringLiteral("-t"),
                                QStringLiteral("1"),
                                QStringLiteral("-i"),
                                f.track(recording, "mic"),
                                QStringLiteral("-i"),
                                f.track(recording, "system"),
                                QStringLiteral("-filter_complex"),
                                QStringLiteral("amix"),
                                QStringLiteral("-f"),
                                QStringLiteral("null"),
                                QStringLiteral("-")};
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (!ffmpeg(arguments)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_PlayerStart1Minute(benchmark::State &state)
{
    playerStart(state, false);
}
void BM_FfmpegAmix1Minute(benchmark::State &state)
{
    ffmpegAmix(state, false);
}
void BM_PlayerStart2Hours(benchmark::State &state)
{
    playerStart(state, true);
}
void BM_FfmpegAmix2Hours(benchmark::State &state)
{
    ffmpegAmix(state, true);
}
BENCHMARK(BM_PlayerStart1Minute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FfmpegAmix1Minute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlayerStart2Hours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FfmpegAmix2Hours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void playCpu(benchmark::State &state, double rate)
{
    Fixture &f = fixture();
    if (!f.error.isEmpty()) {
        state.SkipWithError(f.error.toStdString().c_str());
        return;
    }
    PlayerModel player;
    bool loaded = false;
    QObject::connect(&player, &PlayerModel::loaded, [&] { loaded = true; });
    player.load(f.minute, *f.store);
    if (!spinUntil([&] { return loaded; })) {
        state.SkipWithError("load did not finish");
        return;
    }
    player.setRate(rate);
    constexpr double from = 10;
    constexpr double length = 12;
    for (auto _ : state) {
        const double cpu = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        player.seek(from, true);
        // The event loop as the application runs it, asleep between events.
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!player.isPlaying() || player.current() >= from + length || wall.elapsed() > 60000)
                loop.quit();
        });
        check.start(50);
        loop.exec();
        player.pause();
        state.SetIterationTime(processCpuSeconds() - cpu);
        state.counters["wall_s"] = static_cast<double>(wall.elapsed()) / 1000;
        state.counters["cpu_per_wall"] = (processCpuSeconds() - cpu) / (static_cast<double>(wall.elapsed()) / 1000);
    }
}

void BM_PlayCpuRate1(benchmark::State &state)
{
    playCpu(state, 1);
}
void BM_PlayCpuRate2(benchmark::State &state)
{
    playCpu(state, 2);
}
BENCHMARK(BM_PlayCpuRate1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlayCpuRate2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    kalvoro::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&reporter](const char *name, const char *first, const char *second) {
        const auto a = reporter.median(first);
        const auto b = reporter.median(second);
        if (a && b)
            std::printf("%s: %.3f (median %.1f ms against %.1f ms)\n", name, *a / *b, *a, *b);
    };
    ratio("player start / ffmpeg amix, 1 minute", "BM_PlayerStart1Minute", "BM_FfmpegAmix1Minute");
    ratio("player start / ffmpeg amix, 2 hours", "BM_PlayerStart2Hours", "BM_FfmpegAmix2Hours");
    ratio("player start, 2 hours / 1 minute", "BM_PlayerStart2Hours", "BM_PlayerStart1Minute");
    ratio("CPU of 12 s of recording played, 2x / 1x", "BM_PlayCpuRate2", "BM_PlayCpuRate1");
    // The same per second of listening: 2x plays the 12 s in half the wall time.
    if (const auto fast = reporter.median("BM_PlayCpuRate2"), normal = reporter.median("BM_PlayCpuRate1");
        fast && normal)
        std::printf("CPU per second of listening, 2x / 1x: %.3f\n", *fast / *normal * 2);
    benchmark::Shutdown();
    return 0;
}
