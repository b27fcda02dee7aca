/*
 * Runs all index work on one thread, fed by a first-in, first-out queue of closures. The public
 * methods only post a task and return, except waitForIdle() and inspect(), which block. The mutex
 * guards the queue and the two flags but is released while a task runs, so callers can go on
 * posting. The index itself needs no lock because only the worker touches it.
 */
#include "SearchService.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <pthread.h>

namespace kalvoro::search {

// cleanPath() strips a trailing slash, without which dir() would name the library itself:
// "/data/library/" gives "/data/search.sqlite3".
QString SearchService::defaultPath(const QString &libraryRoot)
{
    // The parent of the library folder is the application's data folder (the token file
    // lives there too); inside the library it would look like a broken recording.
    return QFileInfo(QDir::cleanPath(libraryRoot)).dir().filePath(QStringLiteral("search.sqlite3"));
}

// The thread is the last member declared, so the queue, mutex and conditions exist before run()
// uses them.
SearchService::SearchService(QString path) : m_path(std::move(path)), m_thread([this] { run(); }) {}

SearchService::~SearchService()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the worker cannot miss it between checking its condition and
        // going to sleep.
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SearchService::run()
{
    pthread_setname_np(pthread_self(), "kalvoro.search");
    // Lives on the worker's stack, so the database is also closed on this thread, before join()
    // returns.
    std::unique_ptr<SearchIndex> index;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_tasks.empty(); });
        if (m_tasks.empty())
            break; // ending, and nothing is left to write
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Set before unlocking. Otherwise waitForIdle() could see an empty queue and return while
        // the task still runs.
        m_busy = true;
        lock.unlock();
        if (!index)
            index = std::make_unique<SearchIndex>(m_path);
        task(*index);
        lock.lock();
        m_busy = false;
        if (m_tasks.empty())
            m_idle.notify_all();
    }
}

void SearchService::post(std::function<void(SearchIndex &)> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SearchService::syncLibrary(QHash<QString, QString> titles)
{
    post([titles = std::move(titles)](SearchIndex &index) { index.setLibrary(titles); });
}

void SearchService::setTranscript(QString recordingID, QList<IndexedSegment> segments, std::optional<QString> summary)
{
    post([recordingID = std::move(recordingID), segments = std::move(segments),
          summary = std::move(summary)](SearchIndex &index) { index.setTranscript(recordingID, segments, summary); });
}

void SearchService::remove(QString recordingID)
{
    post([recordingID = std::move(recordingID)](SearchIndex &index) { index.remove(recordingID); });
}

void SearchService::query(const QString &typed, QObject *context, Answer answer)
{
    // Each query takes a new number. If query 2 is asked while query 1 waits, query 1 finds 2 here
    // and skips its search.
    const quint64 generation = ++*m_latestQuery;
    post([latest = m_latestQuery, generation, typed, context = QPointer<QObject>(context),
          answer = std::move(answer)](SearchIndex &index) mutable {
        if (latest->load() != generation)
            return;
        QList<SearchHit> hits = index.search(SearchQuery(typed));
        if (!context)
            return;
        // Queued to the asker's thread; dropped there if it is gone or overtaken by then.
        QMetaObject::invokeMethod(
            context.data(),
            [latest, generation, typed, hits = std::move(hits), answer = std::move(answer)] {
                if (latest->load() == generation)
                    answer(typed, hits);
            },
            Qt::QueuedConnection);
    });
}

void SearchService::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    // Must not be called from a task, which would wait for itself. Answers still queued to their
    // threads are not waited for.
    m_idle.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

void SearchService::inspect(const std::function<void(SearchIndex &)> &work)
{
    // Capturing by reference works because this call does not return before the task has run.
    post([&work](SearchIndex &index) { work(index); });
    waitForIdle();
}

} // namespace kalvoro::search
