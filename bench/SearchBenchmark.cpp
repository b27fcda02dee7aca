// The search index over 1,000 generated one-hour transcripts (about 10 million words):
// building it beside SQLite's own bulk insert of the same segments into a plain FTS5 table,
// and the median time of one-word and three-word queries on the built index.
//
// The texts are generated once, before anything is timed, from a fixed seed: Russian-looking
// words drawn from a 40,000-word vocabulary with Zipf-distributed frequencies (as in speech),
// some capitalised, some with "ё", in segments of 8 to 40 words, ten thousand words an hour.

#include "search/SearchIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace kalvoro::search;
using namespace Qt::StringLiterals;

namespace {

constexpr int kTranscripts = 1000;
constexpr int kWordsPerTranscript = 10000;
constexpr int kVocabulary = 40000;

struct Corpus
{
    QStringList vocabulary; // by rank: 0 is the most frequent word
    QList<QList<IndexedSegment>> transcripts;
    qint64 words = 0;
    qint64 bytes = 0; // UTF-8
};

QString makeWord(std::mt19937 &random)
{
    static const QStringList onsets = {u"б"_s, u"в"_s, u"г"_s,  u"д"_s,  u"ж"_s,  u"з"_s,  u"к"_s, u"л"_s,
                                       u"м"_s, u"н"_s, u"п"_s,  u"р"_s,  u"с"_s,  u"т"_s,  u"ф"_s, u"х"_s,
                                       u"ч"_s, u"ш"_s, u"пр"_s, u"ст"_s, u"кр"_s, u"тр"_s, u"д"_s, u"л"_s};
    static const QStringList vowels = {u"а"_s, u"о"_s, u"е"_s, u"и"_s, u"у"_s, u"ы"_s, u"я"_s, u"ё"_s};
    std::uniform_int_distribution<int> syllables(1, 4);
    QString word;
    const int n = syllables(random);
    for (int i = 0; i < n; ++i) {
        word += onsets[int(random() % onsets.size())];
        word += vowels[int(random() % vowels.size())];
    }
    if (random() % 3 == 0)
        word += onsets[int(random() % onsets.size())];
    return word;
}

const Corpus &corpus()
{
    static const Corpus made = [] {
        Corpus c;
        std::mt19937 random(20261214);
        QSet<QString> seen;
        while (c.vocabulary.size() < kVocabulary) {
            QString word = makeWord(random);
            if (!seen.contains(word)) {
                seen.insert(word);
                c.vocabulary.append(word);
            }
        }
        // Zipf with exponent 1 over the ranks.
        std::vector<double> weights(kVocabulary);
        for (int r = 0; r < kVocabulary; ++r)
            weights[std::size_t(r)] = 1.0 / (r + 1);
        std::discrete_distribution<int> pick(weights.cbegin(), weights.cend());
        std::uniform_int_distribution<int> length(8, 40);
        for (int t = 0; t < kTranscripts; ++t) {
            QList<IndexedSegment> segments;
            int words = 0;
            double start = 0;
            while (words < kWordsPerTranscript) {
                const int n = std::min(length(random), kWordsPerTranscript - words);
                QString text;
                for (int w = 0; w < n; ++w) {
                    QString word = c.vocabulary[pick(random)];
                    if (w == 0 || random() % 20 == 0)
                        word[0] = word[0].toUpper();
                    if (w > 0)
                        text += (random() % 8 == 0) ? u", "_s : u" "_s;
                    text += word;
                }
                text += u'.';
                segments.append({start, text});
                c.bytes += text.toUtf8().size();
                start += n * 0.4;
                words += n;
            }
            c.words += words;
            c.transcripts.append(std::move(segments));
        }
        return c;
    }();
    return made;
}

// One index, built by the first benchmark and queried by the later ones.
struct Built
{
    QTemporaryDir dir;
    std::unique_ptr<SearchIndex> index;
};

Built &built()
{
    static Built b;
    return b;
}

void buildIndex(const QString &path)
{
    const Corpus &c = corpus();
    SearchIndex index(path);
    for (int t = 0; t < kTranscripts; ++t) {
        const QString id = QStringLiteral("rec-%1").arg(t);
        index.setTitle(id, QStringLiteral("Встреча %1").arg(t));
        index.setTranscript(id, c.transcripts[t], std::nullopt);
    }
}

// The model's path: a title and a whole transcript per recording, each one transaction.
void BM_IndexBuild(benchmark::State &state)
{
    const Corpus &c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("search.sqlite3"));
        state.ResumeTiming();
        buildIndex(path);
        state.PauseTiming();
        state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1 << 20);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * c.words);
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void check(int code, sqlite3 *db)
{
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// SQLite's own: the same segments into `fts5(body)` with its default tokenizer, one
// prepared insert, one transaction per transcript, the same journal settings as the index.
void BM_PlainFts5Insert(benchmark::State &state)
{
    const Corpus &c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("plain.sqlite3")));
        state.ResumeTiming();
        sqlite3 *db = nullptr;
        check(sqlite3_open(path.constData(), &db), db);
        check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr), db);
        check(sqlite3_exec(db, "CREATE VIRTUAL TABLE plain USING fts5(body)", nullptr, nullptr, nullptr), db);
        sqlite3_stmt *insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO plain(body) VALUES (?1)", -1, &insert, nullptr), db);
        for (int t = 0; t < kTranscripts; ++t) {
            check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
            for (const IndexedSegment &segment : c.transcripts[t]) {
                sqlite3_bind_text16(insert, 1, segment.text.utf16(), int(segment.text.size() * 2), SQLITE_STATIC);
                check(sqlite3_step(insert), db);
                sqlite3_reset(insert);
            }
            check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.PauseTiming();
        state.counters["file_MiB"] = double(QFileInfo(QFile::decodeName(path)).size()) / (1 << 20);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * c.words);
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

SearchIndex &queryIndex()
{
    Built &b = built();
    if (!b.index) {
        const QString path = b.dir.filePath(QStringLiteral("search.sqlite3"));
        buildIndex(path);
        b.index = std::make_unique<SearchIndex>(path);
    }
    return *b.index;
}

// Queries as a user types them: the first five letters of words from ranks 100 to 5,000
// (a word that rare occurs some 20 to 1,000 times in the library), different each run.
QStringList queries(int words, int count)
{
    const Corpus &c = corpus();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> rank(100, 5000);
    QStringList list;
    for (int q = 0; q < count; ++q) {
        QStringList parts;
        for (int w = 0; w < words; ++w)
            parts.append(c.vocabulary[rank(random)].left(5));
        list.append(parts.join(u' '));
    }
    return list;
}

void runQueries(benchmark::State &state, const QStringList &list)
{
    SearchIndex &index = queryIndex();
    qsizetype i = 0;
    qint64 hits = 0;
    std::vector<double> times; // each query's wall time, for the median the target names
    times.reserve(std::size_t(state.max_iterations));
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        const QList<SearchHit> found = index.search(SearchQuery(list[i++ % list.size()]));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        hits += found.size();
        benchmark::DoNotOptimize(found.data());
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["p90_ms"] = times[times.size() * 9 / 10];
    state.counters["hits_per_query"] = double(hits) / double(state.iterations());
}

void BM_QueryOneWord(benchmark::State &state)
{
    runQueries(state, queries(1, 200));
}

void BM_QueryThreeWords(benchmark::State &state)
{
    runQueries(state, queries(3, 200));
}

// The worst case users meet: one of the ten most frequent words, in nearly every segment.
void BM_QueryCommonWord(benchmark::State &state)
{
    const Corpus &c = corpus();
    QStringList list;
    for (int r = 0; r < 10; ++r)
        list.append(c.vocabulary[r]);
    runQueries(state, list);
}

} // namespace

BENCHMARK(BM_IndexBuild)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_PlainFts5Insert)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_QueryOneWord)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_QueryThreeWords)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_QueryCommonWord)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fprintf(stderr, "generating %d transcripts…\n", kTranscripts);
    const Corpus &c = corpus();
    fprintf(stderr, "%lld words, %.1f MiB of UTF-8\n", static_cast<long long>(c.words), double(c.bytes) / (1 << 20));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
