#pragma once

#include "SearchIndex.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kalvoro::search {

// The index on a worker thread of its own: every change and every query runs there, one at
// a time in the order asked, so neither the disk nor a long query ever holds up the caller.
// Answers come back on the thread of the object that asked.
class SearchService
{
public:
    // The index file beside the library folder, in the application's data folder.
    static QString defaultPath(const QString &libraryRoot);

    // Opens (or repairs) the index on the worker, not here.
    explicit SearchService(QString path);
    // Finishes the changes already asked for, then ends the worker.
    ~SearchService();

    SearchService(const SearchService &) = delete;
    SearchService &operator=(const SearchService &) = delete;

    // The library as it is now: every title is brought up to date and recordings that are
    // gone lose their entries.
    void syncLibrary(QHash<QString, QString> titles);
    void setTranscript(QString recordingID, QList<IndexedSegment> segments, std::optional<QString> summary);
    void remove(QString recordingID);

    using Answer = std::function<void(const QString &typed, const QList<SearchHit> &hits)>;
    // Looks `typed` up; `answer` runs on `context`'s thread, and not at all when `context`
    // is gone or a newer query was asked for meanwhile (a query overtaken while waiting is
    // not even run).
    void query(const QString &typed, QObject *context, Answer answer);

    // Waits until everything asked so far has run (tests, and the benchmark).
    void waitForIdle();
    // Runs `work` on the worker with the index and waits for it (tests).
    void inspect(const std::function<void(SearchIndex &)> &work);

private:
    void post(std::function<void(SearchIndex &)> task);
    void run();

    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void(SearchIndex &)>> m_tasks;
    bool m_busy = false;
    bool m_ending = false;
    // Shared with answers on their way, which may arrive after the service is gone.
    std::shared_ptr<std::atomic<quint64>> m_latestQuery = std::make_shared<std::atomic<quint64>>(0);
    std::thread m_thread;
};

} // namespace kalvoro::search
