// Starting and stopping recordings (the Finalizer finishes their tracks), the elapsed-time tick.

#include "AppModel.h"

#include "tasks/Tasks.h"

#include <QPointer>

namespace kalvoro {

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
            m_finalizer.finalize(record->id, [self, id = record->id] {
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
