#include "Finalizer.h"

#include "tracks/TrackFinalizer.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <mutex>

#include <sys/resource.h>
#include <unistd.h>

namespace kalvoro {

namespace {

// Compression runs beside a recording that must never wait for the processor. Qt's thread
// priorities change nothing for ordinary Linux threads, so the pool's threads lower their
// own nice value (on Linux it is per thread).
void lowerThisThreadsPriority()
{
    constexpr int backgroundNice = 10;
    const auto thread = static_cast<id_t>(::gettid());
    if (::getpriority(PRIO_PROCESS, thread) < backgroundNice)
        ::setpriority(PRIO_PROCESS, thread, backgroundNice);
}

// Only the duration changes: a length found replaces the recorder's wall-clock figure; none
// found keeps a known duration untouched. Never fails: only the duration is lost.
void storeDuration(LibraryStore &store, const QString &id, double longest)
{
    try {
        store.update(id, [longest](Recording &stored) {
            if (stored.duration != 0 && longest <= 0)
                return false;
            if (longest > 0)
                stored.duration = longest;
            return true;
        });
    } catch (const std::exception &) {
        // An unknown recording, or a record that cannot be written; the tracks are in place.
    }
}

} // namespace

Finalizer::Finalizer(LibraryStore &store, std::function<bool()> cancelEcho, QObject *parent)
    : QObject(parent), m_store(store), m_cancelEcho(std::move(cancelEcho))
{
    m_pool.setMaxThreadCount(2);
    m_pool.setThreadPriority(QThread::LowPriority);
}

Finalizer::~Finalizer()
{
    // A task must not outlive the store it writes to.
    m_pool.waitForDone();
}

void Finalizer::finalize(const QString &id, std::function<void()> then)
{
    const bool busy = m_running.value(id) > 0;
    ++m_running[id];
    if (!m_finalizing.contains(id)) {
        m_finalizing.insert(id);
        Q_EMIT finalizingChanged();
    }
    // Two runs over the same tracks would write the same partial files at once: a second
    // request waits for the one under way and then finds what it left.
    if (busy)
        m_waiting[id].append(std::move(then));
    else
        start(id, std::move(then));
}

void Finalizer::start(const QString &id, std::function<void()> then)
{
    struct Job
    {
        std::mutex lock;
        double longest = 0;
        qsizetype left = 0;
    };
    // A raw microphone track is cleaned against the raw system track while compressed, so
    // that one task does both, the microphone's first; other tracks go in parallel.
    const QStringList tracks = m_store.trackFiles(id);
    const std::optional<QString> reference = m_cancelEcho && m_cancelEcho() ? m_store.echoReference(id) : std::nullopt;
    QList<QStringList> chains;
    if (reference)
        chains << tracks;
    else
        for (const QString &path : tracks)
            chains << QStringList{path};
    auto job = std::make_shared<Job>();
    job->left = std::max<qsizetype>(chains.size(), 1);
    // Run by every task; the one that ends last stores the duration and reports back.
    const auto finishOne = [this, id, job, then = std::move(then)](double seconds) {
        {
            std::lock_guard guard(job->lock);
            job->longest = std::max(job->longest, seconds);
            if (--job->left > 0)
                return;
        }
        storeDuration(m_store, id, job->longest);
        // The destructor waits for the pool, so `this` is alive here; the queued call is
        // dropped if the finalizer is gone by the time the main thread gets to it.
        QMetaObject::invokeMethod(
            this, [this, id, then] { settle(id, then); }, Qt::QueuedConnection);
    };
    if (chains.isEmpty())
        m_pool.start([finishOne] {
            lowerThisThreadsPriority();
            finishOne(0);
        });
    for (const QStringList &chain : std::as_const(chains))
        m_pool.start([finishOne, chain, reference] {
            lowerThisThreadsPriority();
            double longest = 0;
            for (const QString &path : chain)
                longest = std::max(longest, finalizeTrack(path, path == reference ? std::nullopt : reference));
            finishOne(longest);
        });
}

void Finalizer::finalizeLeftovers(const QList<Recording> &recordings, const LibraryStore::TrackProbe &probe)
{
    for (const QString &id : m_store.unfinalizedIDs(recordings, probe))
        finalize(id);
}

void Finalizer::settle(const QString &id, const std::function<void()> &then)
{
    if (--m_running[id] <= 0) {
        m_running.remove(id);
        m_finalizing.remove(id);
        Q_EMIT finalizingChanged();
    } else if (const auto waiting = m_waiting.find(id); waiting != m_waiting.end()) {
        std::function<void()> next = waiting->takeFirst();
        if (waiting->isEmpty())
            m_waiting.erase(waiting);
        start(id, std::move(next));
    }
    Q_EMIT finished(id);
    if (then)
        then();
}

double Finalizer::finalizeTrack(const QString &path, const std::optional<QString> &echoReference)
{
    if (QFileInfo(path).suffix() == u"caf") {
        try {
            return TrackFinalizer::compress(path, echoReference);
        } catch (const std::exception &) {
            // The raw track stays; it is measured below and compressed at the next start.
        }
    }
    return TrackFinalizer::length(path).value_or(0);
}

} // namespace kalvoro
