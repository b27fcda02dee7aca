// Uploading a recording whose two tracks total 512 MiB to a loopback server, through
// ServerAPI::upload and, side by side, through `curl -F` sending the same files. The
// server runs in a child process and only counts what it receives, so this process's peak
// resident memory is the uploader's own.
//
// Targets: throughput at least 0.8x curl's, peak resident memory under 100 MiB.

#include "server/ServerAPI.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <optional>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Together 320 + 192 = 512 MiB, or 536,870,912 bytes. The total is both the amount the throughput
// is worked out from and the threshold the server checks each request against.
constexpr qint64 micBytes = 320LL * 1024 * 1024;
constexpr qint64 systemBytes = 192LL * 1024 * 1024;
constexpr qint64 totalBytes = micBytes + systemBytes;

// The answer given to every upload. BM_ServerAPIUpload counts a run as good only when the parsed
// id is "t1", so the two must change together.
const std::string transcriptJSON =
    R"({"id":"t1","title":"Bench","status":"queued","started_at":"2025-03-14T09:05:07Z",)"
    R"("created_at":"2025-03-14T09:05:07Z","client_recording_id":"rec","speakers":[],"segments":[],)"
    R"("summary":{"status":"none"}})";

// State that main and the benchmarks pass through the one global below. Main must fill the paths,
// the request and the port before the benchmarks run; they lower the two times, which main reads
// afterwards.
struct Shared
{
    QString micPath;
    QString systemPath;
    kalvoro::UploadRequest request;
    int port = 0;
    // Starts far above any real run, so the first measured time replaces it and std::min then
    // keeps the fastest.
    double kalvoroSeconds = 1e9;
    double curlSeconds = 1e9;
};

Shared shared;

void writeTrack(const QString &path, qint64 size, char seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // The track is written from one reused 1 MiB block, because a buffer of the whole file would
    // count towards this process's peak memory.
    QByteArray block(1 << 20, seed);
    // Marks every 4096th byte with its page number: 1,048,576 / 4096 gives 256 marks, 0 to 255.
    for (int i = 0; i < block.size(); i += 4096)
        block[i] = char(i / 4096);
    for (qint64 written = 0; written < size; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
}

// The child: a multipart-parsing server that counts part bytes and answers 202.
[[noreturn]] void serve(int portPipe)
{
    httplib::Server server;
    // Taking a ContentReader makes httplib hand over the body piece by piece instead of collecting
    // 512 MiB in the request first.
    server.Post("/v1/transcripts",
                [](const httplib::Request &, httplib::Response &response, const httplib::ContentReader &reader) {
                    std::size_t received = 0;
                    reader([](const httplib::MultipartFormData &) { return true; },
                           [&received](const char *, std::size_t size) {
                               received += size;
                               return true;
                           });
                    // The count covers the text fields as well as the tracks, so a complete upload
                    // exceeds the total: "Bench", the start time, "rec" and "ru" add 5 + 20 + 3 +
                    // 2 = 30 bytes. A body cut short gets 400, which fails the run.
                    response.status = received > std::size_t(totalBytes) ? 202 : 400;
                    response.set_content(transcriptJSON, "application/json");
                });
    // The system picks a free port, so the parent can learn the number only through the pipe.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (::write(portPipe, &port, sizeof port) != sizeof port)
        _exit(1);
    ::close(portPipe);
    server.listen_after_bind();
    // Leaves without returning to main, where the destructor of the copied QTemporaryDir would
    // delete the tracks the parent is sending.
    _exit(0);
}

double peakResidentMiB()
{
    // A high-water mark since the process started, so it never falls between runs. RUSAGE_SELF
    // leaves out the server and curl, which are processes of their own.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

void BM_ServerAPIUpload(benchmark::State &state)
{
    QNetworkAccessManager network;
    const QUrl base(u"http://127.0.0.1:%1/v1"_s.arg(shared.port));
    QTemporaryDir tokens;
    kalvoro::ServerAPI api(
        std::make_shared<kalvoro::ServerConnection>(base, network, kalvoro::TokenStore(base, tokens.path(), nullptr)));
    for (auto _ : state) {
        QEventLoop loop;
        bool ok = false;
        QElapsedTimer timer;
        timer.start();
        auto run = [&]() -> QCoro::Task<void> {
            try {
                auto upload = api.upload(shared.request);
                const kalvoro::Transcript t = co_await upload;
                ok = t.id == u"t1"_s;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "upload failed: %s\n", e.what());
            }
            // Reached after success and after a caught exception alike, so a failed upload also
            // ends the loop below.
            loop.quit();
        };
        auto task = run();
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        shared.kalvoroSeconds = std::min(shared.kalvoroSeconds, seconds);
        if (!ok)
            state.SkipWithError("the upload failed");
    }
    state.SetBytesProcessed(state.iterations() * totalBytes);
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

void BM_CurlUpload(benchmark::State &state)
{
    const QString url = u"http://127.0.0.1:%1/v1/transcripts"_s.arg(shared.port);
    // With the body sent to /dev/null, standard output holds just the status code. The empty
    // Expect header stops curl from waiting for a 100 Continue before it sends the body.
    const QStringList arguments = {
        u"-sS"_s,
        u"-o"_s,
        u"/dev/null"_s,
        u"-w"_s,
        u"%{http_code}"_s,
        u"-H"_s,
        u"Expect:"_s,
        u"-F"_s,
        u"title=Bench"_s,
        u"-F"_s,
        u"started_at=2025-03-14T09:05:07Z"_s,
        u"-F"_s,
        u"client_recording_id=rec"_s,
        u"-F"_s,
        u"language=ru"_s,
        u"-F"_s,
        u"mic=@"_s + shared.micPath + u";type=application/octet-stream"_s,
        u"-F"_s,
        u"system=@"_s + shared.systemPath + u";type=application/octet-stream"_s,
        url,
    };
    for (auto _ : state) {
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start(u"curl"_s, arguments);
        // -1 lifts QProcess's default limit of 30 seconds. The measured time includes starting
        // curl.
        curl.waitForFinished(-1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        shared.curlSeconds = std::min(shared.curlSeconds, seconds);
        if (curl.readAllStandardOutput() != "202")
            state.SkipWithError("curl's upload failed");
    }
    state.SetBytesProcessed(state.iterations() * totalBytes);
}

BENCHMARK(BM_ServerAPIUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlUpload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    shared.micPath = QDir(folder.path()).filePath(u"mic.m4a"_s);
    shared.systemPath = QDir(folder.path()).filePath(u"system.m4a"_s);
    writeTrack(shared.micPath, micBytes, 'm');
    writeTrack(shared.systemPath, systemBytes, 's');
    // The timestamp is 2025-03-14T09:05:07Z, the same start time curl sends, so both uploads carry
    // equal fields.
    shared.request = {u"Bench"_s,     QDateTime::fromSecsSinceEpoch(1'741'943'107, Qt::UTC),
                      u"rec"_s,       u"ru"_s,
                      shared.micPath, shared.systemPath};

    // The server is forked before Qt starts any thread.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return 1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        serve(pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    // Blocks until the server has its port. With the parent's write end closed, a child that dies
    // first makes this return 0 rather than hang.
    if (::read(pipeEnds[0], &shared.port, sizeof shared.port) != sizeof shared.port)
        return 1;
    ::close(pipeEnds[0]);

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);

    // Time over time, so higher is better for ServerAPI: curl at 0.40 s against 0.50 s gives 0.80,
    // or 1280 against 1024 MiB/s.
    const double ratio = shared.curlSeconds / shared.kalvoroSeconds;
    const double rss = peakResidentMiB();
    const double mib = double(totalBytes) / (1024 * 1024);
    std::printf(
        "\nupload of %.0f MiB (best of 3): ServerAPI %.0f MiB/s, curl -F %.0f MiB/s, ratio %.2f (target >= 0.80)\n",
        mib, mib / shared.kalvoroSeconds, mib / shared.curlSeconds, ratio);
    std::printf("peak resident memory of the uploading process: %.1f MiB (target < 100)\n", rss);
    // The exit status tells a calling script whether both targets were met.
    return ratio >= 0.8 && rss < 100 ? 0 : 1;
}
