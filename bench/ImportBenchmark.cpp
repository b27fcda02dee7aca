// Importing an mp3 against what a user would type instead:
//   `ffmpeg -i file.mp3 -ac 1 -ar 48000 -c:a aac -b:a 64k out.m4a`
// CPU time of each (target: import <= 1.1 × ffmpeg on the 2-hour file), and the peak resident
// memory of an import of a 10-minute and a 2-hour file (target: flat, the same within noise).
// Each import runs in a process of its own (kalvoro_import_child), read back with wait4.

#include "RatioReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Usage
{
    double cpu = -1;    // seconds
    double peakMb = -1; // resident
};

Usage run(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            double(usage.ru_maxrss) / 1024};
}

// Speech-like material for the encoders: a few drifting partials and noise, in stereo at
// 44.1 kHz as phones and dictaphones write it. Made once per length.
const QString &mp3(int minutes)
{
    static QTemporaryDir dir;
    static std::map<int, QString> made;
    auto &path = made[minutes];
    if (path.isEmpty()) {
        path = dir.filePath(QStringLiteral("meeting-%1.mp3").arg(minutes));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("aevalsrc='0.2*sin(2*PI*(220+40*sin(t))*t)+0.05*random(0)|0.15*sin(2*PI*(330+60*"
                                     "sin(0.7*t))*t)+0.05*random(1)':s=44100:d=%1")
                          .arg(minutes * 60),
                      QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                      QStringLiteral("128k"), path});
        ffmpeg.waitForFinished(-1);
    }
    return path;
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void BM_Import(benchmark::State &state)
{
    const int minutes = int(state.range(0));
    const QString source = mp3(minutes);
    for (auto _ : state) {
        const QString library = scratch().filePath(QStringLiteral("library"));
        QDir(library).removeRecursively();
        const Usage usage = run({KALVORO_IMPORT_CHILD, source.toStdString(), library.toStdString()});
        if (usage.cpu < 0) {
            state.SkipWithError("import failed");
            return;
        }
        state.SetIterationTime(usage.cpu);
        state.counters["peak_rss_mb"] = usage.peakMb;
    }
}
BENCHMARK(BM_Import)->Arg(10)->Arg(120)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FfmpegCli(benchmark::State &state)
{
    const int minutes = int(state.range(0));
    const QString source = mp3(minutes);
    const std::string out = scratch().filePath(QStringLiteral("cli.m4a")).toStdString();
    for (auto _ : state) {
        const Usage usage = run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source.toStdString(), "-ac",
                                 "1", "-ar", "48000", "-c:a", "aac", "-b:a", "64k", out});
        if (usage.cpu < 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(usage.cpu);
        state.counters["peak_rss_mb"] = usage.peakMb;
    }
}
BENCHMARK(BM_FfmpegCli)->Arg(10)->Arg(120)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    kalvoro::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("import / ffmpeg command line, 10 minutes (CPU)", "BM_Import/10", "BM_FfmpegCli/10", "s");
    reporter.printRatio("import / ffmpeg command line, 2 hours (CPU)", "BM_Import/120", "BM_FfmpegCli/120", "s");
    benchmark::Shutdown();
    return 0;
}
