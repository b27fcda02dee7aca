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
#include "app/AppSettings.h"
#include "app/SettingsStore.h"
#include "library/LibraryStore.h"
#include "platform/DesktopServices.h"
#include "platform/pulse/PulseBackend.h"
#include "server/ServerAPI.h"
#include "server/ServerConnection.h"
#include "server/TokenStore.h"
#include "support/devserver/DevServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;
using namespace kalvoro;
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
};

class NoDesktop : public DesktopServices
{
public:
    void openURL(const QUrl &) override {}
    void revealFile(const QString &) override {}
    void setClipboardText(const QString &) override {}
};

// Runs the task to its end on a nested event loop; returns its value or rethrows its failure.
template <class T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    QEventLoop loop;
    auto body = [&]() -> QCoro::Task<void> {
        try {
            T result = co_await task;
            value.emplace(std::move(result));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = body();
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

void finish(QCoro::Task<void> task)
{
    finish([](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await inner;
        co_return true;
    }(std::move(task)));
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
    ~Scenario()
    {
        m_model.reset();
        m_network.clearConnectionCache();
    }
    Scenario(const Scenario &) = delete;
    Scenario &operator=(const Scenario &) = delete;

    AppModel &model() { return *m_model; }
    const ServerAPI &api() const { return *m_api; }
    QNetworkAccessManager &network() { return m_network; }
    const QUrl &baseURL() const { return m_baseURL; }
    const QByteArray &authorization() const { return m_authorization; }

    RequestCounts counts;

private:
    std::shared_ptr<ServerConnection> connect(const QUrl &url);
    void count(const QString &path);
    void signIn();
    void writeLibrary(const QList<TranscriptListItem> &items);
    void startModel(const QHash<QString, Transcript> &details);
    QString libraryRoot() const { return m_home.filePath(u"recordings"_s); }

    DevServer m_server;
    QUrl m_baseURL;
    QTemporaryDir m_home;
    SettingsStore m_settings;
    QNetworkAccessManager m_network;
    PulseBackend m_capture;
    NoDesktop m_desktop;
    std::optional<ServerAPI> m_api;
    QByteArray m_authorization;
    std::unique_ptr<AppModel> m_model;
};

Scenario::Scenario()
    : m_server(DevServer::Options{.autoConfirm = true,
                                  .autoApprove = true,
                                  // No token refresh in the middle of a run.
                                  .accessTTLSeconds = 24 * 3600,
                                  .extraArguments = {u"--quiet"_s}}),
      m_baseURL(m_server.baseURL()), m_settings(m_home.filePath(u"settings.json"_s)),
      m_capture(u"unix:/nonexistent/kalvoro-bench"_s)
{
    if (!m_home.isValid())
        fail("no temporary folder");
    QObject::connect(&m_network, &QNetworkAccessManager::finished, &m_network,
                     [this](QNetworkReply *reply) { count(reply->url().path()); });

    m_api.emplace(connect(m_baseURL));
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

std::shared_ptr<ServerConnection> Scenario::connect(const QUrl &url)
{
    return std::make_shared<ServerConnection>(url, m_network, TokenStore(url, m_home.path(), nullptr));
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
    const std::optional<Tokens> tokens = finish(TokenStore(m_baseURL, m_home.path(), nullptr).load());
    if (!tokens)
        fail("no tokens stored after the sign-in");
    m_authorization = "Bearer " + tokens->access.toUtf8();
}

// Recordings with exactly the ids the service knows them by, as uploads leave them.
void Scenario::writeLibrary(const QList<TranscriptListItem> &items)
{
    LibraryStore store(libraryRoot());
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
    AppSettings(m_settings).setServerURL(m_baseURL.toString());
    AppEnvironment env;
    env.libraryRoot = libraryRoot();
    env.settings = &m_settings;
    env.network = &m_network;
    env.capture = &m_capture;
    env.desktop = &m_desktop;
    env.arguments = {u"kalvoro"_s};
    env.connect = [this](const QUrl &url) { return connect(url); };
    env.timing.busySyncPause = kNeverAgain;
    env.timing.idleSyncPause = kNeverAgain;

    QElapsedTimer timer;
    timer.start();
    m_model = std::make_unique<AppModel>(std::move(env));
    if (m_model->recordings().size() != kTranscripts)
        fail("the model lists " + std::to_string(m_model->recordings().size()) + " recordings");
    // Before the start-up task runs: its first pass finds every detail current.
    m_model->setTranscripts(details);

    int passes = 0;
    QObject::connect(m_model.get(), &AppModel::syncPassFinished, m_model.get(), [&passes] { ++passes; });
    counts = {};
    const QDeadlineTimer deadline(std::chrono::minutes(10));
    while (passes == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (passes == 0 || m_model->auth().kind != AuthState::signedIn || m_model->remote().size() != kTranscripts)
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
        total.list += pass.list;
        total.detail += pass.detail;
        total.other += pass.other;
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
        total.list += scenario.counts.list;
        total.detail += scenario.counts.detail;
        total.other += scenario.counts.other;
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
        total.list += scenario.counts.list;
        total.detail += scenario.counts.detail;
        total.other += scenario.counts.other;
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

// Prints as usual and keeps each benchmark's times for the ratios of their medians.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_None) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            // With --benchmark_report_aggregates_only only the aggregates come here.
            else if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    std::optional<double> median(const std::string &name)
    {
        if (const auto reported = medians.find(name); reported != medians.end())
            return reported->second;
        std::vector<double> &t = times[name];
        if (t.empty())
            return std::nullopt;
        std::sort(t.begin(), t.end());
        return t[t.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> medians;
};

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
    RatioReporter reporter;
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
