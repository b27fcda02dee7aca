// Starting and stopping recordings, finalising their tracks, the elapsed-time tick.

#include "AppModel.h"

#include "tasks/Tasks.h"

#include <QPointer>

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

} // namespace

void AppModel::toggleRecording()
{
    if (m_recorder.isRecording()) {
        stopRecording();
        return;
    }
    startRecording();
}

QCoro::Task<void> AppModel::startRecording()
{
    if (m_isStartingRecording)
        co_return;
    setIsStartingRecording(true);
    co_await runStart();
}

QCoro::Task<void> AppModel::runStart()
{
    auto alive = m_alive;
    const bool captureSystem = settings().captureSystem();
    const bool cancelEcho = settings().echoCancellation();
    std::exception_ptr failure;
    try {
        auto starting = m_recorder.start(std::nullopt, captureSystem, cancelEcho);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        setProblem(UserFacingError(failure));
    } else {
        setPendingTitle({});
        reloadLocal();
        startTicking();
    }
    setIsStartingRecording(false);
}

void AppModel::stopRecording()
{
    m_tickTask.cancel();

    std::optional<Recording> record;
    try {
        record = m_recorder.stop();
    } catch (...) {
        setProblem(UserFacingError(std::current_exception()));
    }
    if (record) {
        const QString title = m_pendingTitle.trimmed();
        bool saved = true;
        if (!title.isEmpty()) {
            try {
                m_store.update(record->id, [&title](Recording &r) {
                    r.title = title;
                    return true;
                });
            } catch (...) {
                // Not finalised now: the raw tracks are picked up at the next start.
                setProblem(UserFacingError(std::current_exception()));
                saved = false;
            }
        }
        if (saved) {
            setPendingTitle({});
            reloadLocal();
            setSelectedID(record->id);
            QPointer<AppModel> self(this);
            finalize(record->id, [self, id = record->id] {
                if (self)
                    self->autoUpload(id);
            });
        }
    }
    advanceTick();
}

void AppModel::stopAfterWriteFailure(const QString &reason)
{
    if (!m_recorder.isRecording())
        return;
    stopRecording();
    // A stop that could not save keeps its own message in the banner.
    if (!m_recorder.isRecording())
        setProblem(UserFacingError(reason, std::nullopt));
}

void AppModel::autoUpload(const QString &id)
{
    if (!settings().autoUpload())
        return;
    // Until the account is known to be approved (the user record may still be on its way,
    // or the approval to come) the recording waits rather than being skipped.
    m_autoUploadQueue.insert(id);
    sendQueuedAutoUploads();
}

void AppModel::sendQueuedAutoUploads()
{
    if (m_autoUploadQueue.isEmpty() || m_auth.kind != AuthState::signedIn || !isApproved())
        return;
    // Read again now: the user may have turned automatic sending off while the recordings
    // waited for the account, and then nothing of theirs leaves the machine.
    if (!settings().autoUpload()) {
        m_autoUploadQueue.clear();
        return;
    }
    QList<Recording> ready;
    for (const QString &id : std::as_const(m_autoUploadQueue)) {
        const Recording *found = findRecording(id);
        // Sent by hand meanwhile, or deleted: nothing to do.
        if (found && !found->transcriptID && !m_uploading.contains(id))
            ready << *found;
    }
    m_autoUploadQueue.clear();
    if (!ready.isEmpty())
        upload(ready);
}

void AppModel::finalize(const QString &id, std::function<void()> then)
{
    QSet<QString> saving = m_finalizing;
    saving.insert(id);
    setFinalizing(saving);

    // The tracks are compressed in parallel, one pool task each; the last one to finish
    // stores the duration and reports back.
    struct Job
    {
        std::mutex lock;
        double longest = 0;
        qsizetype left = 0;
        std::function<void()> then;
    };
    // A raw microphone track is cleaned against the raw system track while compressed, so
    // that one task does both, the microphone's first; other tracks go in parallel.
    const QStringList tracks = m_store.trackFiles(id);
    const std::optional<QString> reference = settings().echoCancellation() ? m_store.echoReference(id) : std::nullopt;
    QList<QStringList> chains;
    if (reference)
        chains << tracks;
    else
        for (const QString &url : tracks)
            chains << QStringList{url};
    auto job = std::make_shared<Job>();
    job->left = std::max<qsizetype>(chains.size(), 1);
    job->then = std::move(then);
    // Run by every task; the one that ends last does the rest.
    const auto finishOne = [this, id, job](double seconds) {
        {
            std::lock_guard guard(job->lock);
            job->longest = std::max(job->longest, seconds);
            if (--job->left > 0)
                return;
        }
        m_store.storeDuration(id, job->longest);
        // The destructor waits for this pool, so `this` is alive here; the queued call is
        // dropped if the model is gone by the time the main thread gets to it.
        QMetaObject::invokeMethod(
            this,
            [this, id, then = std::move(job->then)] {
                QSet<QString> finalizing = m_finalizing;
                finalizing.remove(id);
                setFinalizing(finalizing);
                reloadLocal();
                if (then)
                    then();
            },
            Qt::QueuedConnection);
    };
    if (chains.isEmpty())
        m_background.start([finishOne] {
            lowerThisThreadsPriority();
            finishOne(0);
        });
    for (const QStringList &chain : std::as_const(chains))
        m_background.start([finishOne, chain, reference] {
            lowerThisThreadsPriority();
            double longest = 0;
            for (const QString &url : chain)
                longest =
                    std::max(longest, LibraryStore::finalizeTrack(url, url == reference ? std::nullopt : reference));
            finishOne(longest);
        });
}

void AppModel::startTicking()
{
    const CancelToken token = m_tickTask.renew();
    advanceTick();
    runTicks(token);
}

QCoro::Task<void> AppModel::runTicks(CancelToken token)
{
    auto alive = m_alive;
    for (;;) {
        auto sleeping = sleepFor(m_env.timing.tick, token);
        const bool slept = co_await sleeping;
        if (!*alive || !slept)
            co_return;
        advanceTick();
    }
}

std::optional<double> AppModel::recordingElapsed() const
{
    const Recorder::State &state = m_recorder.state();
    if (!state.isRecording())
        return std::nullopt;
    return static_cast<double>(state.since.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
}

} // namespace kalvoro
