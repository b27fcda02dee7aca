/*
 * Times LibraryStore::list() over a library of 10,000 recordings, next to the bare file reading
 * beneath it. Both benchmarks take the same static library, and whichever runs first fills it
 * through create() and save() before its timed loop starts, so the build stays out of the figures.
 * Each compares what it found with the expected count and reports items per second, so the gap
 * between the two is what list() adds to the reads.
 */
#include "library/LibraryStore.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

using namespace kalvoro;

namespace {

constexpr int kRecordings = 10'000;

const std::array<const char *, 12> kTitles{
    "Дейлик",
    "Планёрка с дизайном",
    "1:1 с Олегом",
    "Ретро спринта",
    "Созвон с заказчиком по релизу",
    "Собеседование: бэкенд-разработчик",
    "Weekly sync — mobile",
    "Разбор инцидента в платёжном шлюзе",
    "Демо для отдела продаж",
    "Интервью с пользователем №",
    "Планирование квартала",
    "Кофе-брейк с командой аналитики",
};

// One library of real "meta.json" files written by the store itself, built on first use
// and shared by both benchmarks so they read exactly the same files.
class Library
{
public:
    static Library &shared()
    {
        static Library library;
        return library;
    }

    const QString &root() const { return m_store.root(); }
    const LibraryStore &store() const { return m_store; }

private:
    Library() : m_store(m_dir.filePath(QStringLiteral("recordings")))
    {
        if (!m_dir.isValid())
            std::abort();
        // The fixed seed gives the same durations, ids and gaps on each run; an added or removed
        // draw shifts all the values after it.
        std::mt19937 random(7);
        QDateTime start(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC);
        for (int i = 0; i < kRecordings; ++i) {
            // The number goes up once per pass over the titles, which keeps them distinct: i = 25
            // takes title 1 with number 3.
            const QString title = QString::fromUtf8(kTitles[static_cast<std::size_t>(i) % kTitles.size()]) + u' ' +
                                  QString::number(i / 12 + 1);
            Recording r = m_store.create(title, start);
            r.duration = 60 + static_cast<double>(random() % 540'000) / 100; // 1 to 91 minutes
            r.hasMic = true;
            r.hasSystem = i % 5 != 0;
            if (i % 10 < 7)
                r.transcriptID = QStringLiteral("tr_%1").arg(static_cast<quint32>(random()), 8, 16, QLatin1Char('0'));
            // Three in ten are exported, all of them among the seven in ten with a transcript, ten
            // minutes after the recording ends.
            if (i % 10 < 3)
                r.exportedAt = start.addSecs(static_cast<qint64>(r.duration) + 600);
            m_store.save(r);
            // Steps back 30 minutes to 24.5 hours, so recordings are created newest first and no
            // two share a start time.
            start = start.addSecs(-(1800 + static_cast<qint64>(random() % 86'400)));
        }
    }

    // Declared before the store, whose path comes from it, and destroyed after it.
    QTemporaryDir m_dir;
    LibraryStore m_store;
};

void BM_List(benchmark::State &state)
{
    const LibraryStore &store = Library::shared().store();
    for (auto _ : state) {
        const QList<Recording> recordings = store.list();
        if (recordings.size() != kRecordings)
            state.SkipWithError("the library does not list every recording");
        benchmark::DoNotOptimize(recordings.constData());
    }
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

// The floor: the same directory walk and whole-file reads that list() needs, and nothing else.
void BM_ReadMetaFiles(benchmark::State &state)
{
    const QString &root = Library::shared().root();
    qint64 total = 0;
    for (auto _ : state) {
        qint64 bytes = 0;
        int files = 0;
        // Without the Subdirectories flag the walk stays one level deep, one entry per recording
        // folder.
        QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            QFile meta(it.next() + QStringLiteral("/meta.json"));
            if (!meta.open(QIODevice::ReadOnly))
                continue;
            const QByteArray content = meta.readAll();
            bytes += content.size();
            ++files;
            benchmark::DoNotOptimize(content.constData());
        }
        if (files != kRecordings)
            state.SkipWithError("the library does not hold every recording");
        benchmark::DoNotOptimize(bytes);
        // Summed over all iterations, since SetBytesProcessed takes the total for the whole run.
        total += bytes;
    }
    state.SetItemsProcessed(state.iterations() * kRecordings);
    state.SetBytesProcessed(total);
}

BENCHMARK(BM_List)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMetaFiles)->Unit(benchmark::kMillisecond);

} // namespace
