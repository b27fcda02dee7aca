// One sync pass of the application model when nothing has changed: the real
// kalvoro-devserver holds 10 000 finished transcripts of the signed-in account and the library
// holds the 10 000 recordings they were made from. Side by side, in the same run and over the
// same connection pool:
//   - BM_ModelSyncPass: `AppModel::sync()` (100 list pages, decoding, matching, no detail);
//   - BM_ServerAPIList: `ServerAPI::transcripts()` alone (the pages and their decoding);
//   - BM_RawPageFetch: the I/O floor, the same 100 pages by plain GETs following the cursor.
// Requests are counted on the client side by path; a model pass that makes other than 100
// list requests, or any detail request, fails.

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "server/ServerAPI.h"
#include "server/TokenStore.h"
#include "support/AppModelHarness.h"
#include "support/RunTask.h"
#include "support/devserver/DevServer.h"

#include "RatioReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kalvoro;
using kalvoro::test::AppModelHarness;
using kalvoro::test::DevServer;

namespace {

constexpr int kTranscripts = 10'000;
constexpr int kPages = kTranscripts / int(ServerAPI::transcriptPageSize);
// The model's own loop must not run a pass while one is measured.
constexpr std::chrono::hours kNeverAgain{24};

// Requests the network manager finished, by what they asked for.
struct RequestCounts
{
    int list = 0;   // <base>/transcripts
    int detail = 0; // <base>/transcripts/<id>
    int other = 0;

    int total() const { return list + detail + other; }
    RequestCounts &operator+=(const RequestCounts &more)
    {
        list += more.list;
        detail += more.detail;
        other += more.other;
        return *this;
    }
};

// Set-up steps may take a while on a loaded machine.
template <class T>
T finish(QCoro::Task<T> task)
{
    return test::run(std::move(task), std::chrono::minutes(10));
}

// One of a few workers sharing `next`, so several details are in flight at once.
QCoro::Task<void> fetchDetails(ServerAPI api, const QList<TranscriptListItem> &items, qsizetype &next,
                               QHash<QString, Transcript> &details)
{
    while (next < items.size()) {
        const QString id = items.at(next++).id;
        auto fetching = api.transcript(id);
        Transcript detail = co_await fetching;
        details.insert(id, std::move(detail));
    }
}

QCoro::Task<void> fetchAllDetails(ServerAPI api, const QList<TranscriptListItem> &items,
                                  QHash<QString, Transcript> &details)
{
    qsizetype next = 0;
    // As many as the network manager keeps connections open to one host.
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < 6; ++i)
        workers.push_back(fetchDetails(api, items, next, details));
    for (QCoro::Task<void> &worker : workers)
        co_await worker;
}

[[noreturn]] void fail(const std::string &text)
{
    std::fprintf(stderr, "kalvoro_sync_benchmark: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void progress(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The whole scenario, built once before any benchmark runs (and torn down before the
// application object goes).
class Scenario
{
public:
    static Scenario &shared() { return *current; }
    static inline Scenario *current = nullptr;

    Scenario();
    Scenario(const Scenario &) = delete;
    Scenario &operator=(const Scenario &) = delete;

    AppModel &model() { return *m_harness.model; }
    const ServerAPI &api() const { return *m_api; }
    QNetworkAccessManager &network() { return m_harness.network; }
    const QUrl &baseURL() const { return m_baseURL; }
    const QByteArray &authorization() const { return m_authorization; }

    RequestCounts counts;

private:
    void count(const QString &path);
    void signIn();
    void writeLibrary(const QList<TranscriptListItem> &items);
    void startModel(const QHash<QString, Transcript> &details);

    DevServer m_server;
    QUrl m_baseURL;
    // The model's environment, as the model tests build it; torn down before the service.
    test::ModelHarness m_harness;
    std::optional<ServerAPI> m_api;
    QByteArray m_authorization;
};

Scenario::Scenario()
    : m_server(DevServer::Options{.autoConfirm = true,
                                  .autoApprove = true,
                                  // No token refresh in the middle of a run.
                                  .accessTTLSeconds = 24 * 3600,
                                  .extraArguments = {u"--quiet"_s}}),
      m_baseURL(m_server.baseURL())
{
    if (!m_harness.home.isValid())
        fail("no temporary folder");
    QNetworkAccessManager &network = m_harness.network;
    QObject::connect(&network, &QNetworkAccessManager::finished, &network,
                     [this](QNetworkReply *reply) { count(reply->url().path()); });

    m_api.emplace(m_harness.connect(m_baseURL));
    signIn();

    QElapsedTimer timer;
    timer.start();
    m_server.seed(DevServer::devUserID(), kTranscripts, u"rec-"_s);
    const QList<TranscriptListItem> items = finish(m_api->transcripts());
    if (items.size() != kTranscripts)
        fail("the service lists " + std::to_string(items.size()) + " transcripts");
    progress(u"seeded and listed %1 transcripts: %2 s"_s.arg(kTranscripts).arg(timer.elapsed() / 1000.0));

    timer.restart();
    writeLibrary(items);
    progress(u"wrote %1 recordings: %2 s"_s.arg(kTranscripts).arg(timer.elapsed() / 1000.0));

    // The first pass after start would fetch every detail through the model; they are
    // fetched here instead and handed to the model, as if a previous pass had loaded them.
    timer.restart();
    QHash<QString, Transcript> details;
    details.reserve(kTranscripts);
    finish(fetchAllDetails(*m_api, items, details));
    if (details.size() != kTranscripts)
        fail("fetched " + std::to_string(details.size()) + " details");
    progress(u"fetched %1 details: %2 s"_s.arg(kTranscripts).arg(timer.elapsed() / 1000.0));

    startModel(details);
}

void Scenario::count(const QString &path)
{
    const QString list = m_baseURL.path() + u"/transcripts"_s;
    if (path == list)
        ++counts.list;
    else if (path.startsWith(list + u'/') && !path.mid(list.size() + 1).contains(u'/'))
        ++counts.detail;
    else
        ++counts.other;
}

// The real sign-in; the service confirms it at the first poll.
void Scenario::signIn()
{
    const ServerAPI::LoginTicket ticket = finish(m_api->startLogin());
    if (finish(m_api->pollLogin(ticket)) != ServerAPI::LoginState::confirmed)
        fail("the sign-in was not confirmed");
    const std::optional<Tokens> tokens = finish(TokenStore(m_baseURL, m_harness.home.path(), nullptr).load());
    if (!tokens)
        fail("no tokens stored after the sign-in");
    m_authorization = "Bearer " + tokens->access.toUtf8();
}

// Recordings with exactly the ids the service knows them by, as uploads leave them.
void Scenario::writeLibrary(const QList<TranscriptListItem> &items)
{
    LibraryStore store(m_harness.libraryRoot());
    for (const TranscriptListItem &item : items) {
        Recording r;
        r.id = item.clientRecordingId;
        r.title = item.title;
        r.startedAt = item.startedAt;
        r.duration = item.durationSeconds.value_or(60);
        r.hasMic = true;
        r.hasSystem = true;
        r.transcriptID = item.id;
        if (!QDir().mkpath(store.directory(r.id)))
            fail("cannot make " + store.directory(r.id).toStdString());
        store.save(r);
    }
}

void Scenario::startModel(const QHash<QString, Transcript> &details)
{
    m_harness.useServer(m_baseURL);
    AppTiming timing;
    timing.busySyncPause = kNeverAgain;
    timing.idleSyncPause = kNeverAgain;

    QElapsedTimer timer;
    timer.start();
    AppModel &model = m_harness.start(std::nullopt, timing);
    if (model.recordings().size() != kTranscripts)
        fail("the model lists " + std::to_string(model.recordings().size()) + " recordings");
    // Before the start-up task runs: its first pass finds every detail current.
    AppModelHarness(model).setTranscripts(details);

    int passes = 0;
    QObject::connect(&model, &AppModel::syncPassFinished, &model, [&passes] { ++passes; });
    counts = {};
    test::waitUntil([&passes] { return passes > 0; }, std::chrono::minutes(10));
    if (passes == 0 || model.auth().kind != AuthState::signedIn || model.remote().size() != kTranscripts)
        fail("the model's first pass did not load the list");
    progress(u"model start and first pass: %1 s (%2 list, %3 detail, %4 other requests)"_s.arg(timer.elapsed() / 1000.0)
                 .arg(counts.list)
                 .arg(counts.detail)
                 .arg(counts.other));
}

void reportCounts(benchmark::State &state, const RequestCounts &counts)
{
    const auto perPass = [](int n) { return benchmark::Counter(n, benchmark::Counter::kAvgIterations); };
    state.counters["list_requests"] = perPass(counts.list);
    state.counters["detail_requests"] = perPass(counts.detail);
    state.counters["other_requests"] = perPass(counts.other);
    state.SetItemsProcessed(state.iterations() * kTranscripts);
}

void BM_ModelSyncPass(benchmark::State &state)
{
    Scenario &scenario = Scenario::shared();
    AppModel &model = scenario.model();
    RequestCounts total;
    for (auto _ : state) {
        scenario.counts = {};
        finish(model.sync());
        const RequestCounts pass = scenario.counts;
        total += pass;
        if (pass.list != kPages || pass.detail != 0) {
            const std::string text = "a pass made " + std::to_string(pass.list) + " list and " +
                                     std::to_string(pass.detail) + " detail requests (expected " +
                                     std::to_string(kPages) + " and 0)";
            state.SkipWithError(text.c_str());
            break;
        }
        if (model.problem() || model.isOffline() || model.remote().size() != kTranscripts) {
            state.SkipWithError("the pass did not end with the whole list");
            break;
        }
    }
    reportCounts(state, total);
}

void BM_ServerAPIList(benchmark::State &state)
{
    Scenario &scenario = Scenario::shared();
    RequestCounts total;
    for (auto _ : state) {
        scenario.counts = {};
        const QList<TranscriptListItem> items = finish(scenario.api().transcripts());
        total += scenario.counts;
        if (items.size() != kTranscripts) {
            state.SkipWithError("the list is not whole");
            break;
        }
    }
    reportCounts(state, total);
}

// The page's "next_cursor" value, found without decoding the page.
std::optional<QByteArray> nextCursor(const QByteArray &page)
{
    const qsizetype key = page.indexOf("\"next_cursor\"");
    if (key < 0)
        return std::nullopt;
    const qsizetype open = page.indexOf('"', page.indexOf(':', key) + 1);
    const qsizetype close = page.indexOf('"', open + 1);
    if (open < 0 || close < 0)
        return std::nullopt;
    return page.mid(open + 1, close - open - 1);
}

QCoro::Task<qint64> fetchPages(QNetworkAccessManager &network, QUrl base, QByteArray authorization, int &pages)
{
    qint64 bytes = 0;
    std::optional<QByteArray> cursor;
    do {
        QUrl url(base.toString() + u"/transcripts"_s);
        url.setQuery(cursor ? u"cursor=%1&limit=100"_s.arg(QString::fromLatin1(*cursor)) : u"limit=100"_s);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", authorization);
        request.setRawHeader("Accept", "application/json");
        QNetworkReply *reply = network.get(request);
        co_await reply;
        const QByteArray page = reply->readAll();
        const bool ok = reply->error() == QNetworkReply::NoError;
        reply->deleteLater();
        if (!ok)
            co_return -1;
        bytes += page.size();
        ++pages;
        cursor = nextCursor(page);
    } while (cursor);
    co_return bytes;
}

void BM_RawPageFetch(benchmark::State &state)
{
    Scenario &scenario = Scenario::shared();
    RequestCounts total;
    qint64 bytes = 0;
    for (auto _ : state) {
        scenario.counts = {};
        int pages = 0;
        const qint64 received =
            finish(fetchPages(scenario.network(), scenario.baseURL(), scenario.authorization(), pages));
        total += scenario.counts;
        if (received < 0 || pages != kPages) {
            state.SkipWithError("the pages were not all fetched");
            break;
        }
        bytes += received;
    }
    reportCounts(state, total);
    state.SetBytesProcessed(bytes);
}

// Wall time: the pass waits for the service's process. CPU time: this whole process, the
// network manager's thread included.
BENCHMARK(BM_ModelSyncPass)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Repetitions(5);
BENCHMARK(BM_ServerAPIList)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Repetitions(5);
BENCHMARK(BM_RawPageFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Repetitions of the three alternate, so a machine busy with other work weighs on all alike.
    std::vector<char *> arguments(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    std::optional<Scenario> scenario;
    try {
        scenario.emplace();
    } catch (const std::exception &e) {
        fail(e.what());
    }
    Scenario::current = &*scenario;
    kalvoro::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto model = reporter.median("BM_ModelSyncPass");
    const auto client = reporter.median("BM_ServerAPIList");
    const auto raw = reporter.median("BM_RawPageFetch");
    if (model && raw)
        std::printf("model pass / raw page fetch, medians: %.2f (%.1f ms against %.1f ms)\n", *model / *raw, *model,
                    *raw);
    if (client && raw)
        std::printf("ServerAPI::transcripts / raw page fetch, medians: %.2f (%.1f ms against %.1f ms)\n",
                    *client / *raw, *client, *raw);
    benchmark::Shutdown();
    return 0;
}
