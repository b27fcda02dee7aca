// What the user does with recordings and their transcripts: the model's commands, the
// sending and the vault notes asked of Uploads and VaultExport.

#include "AppModel.h"

#include "platform/DesktopServices.h"
#include "tasks/Tasks.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace kalvoro {

// The language is read when sending starts, so a change made while recordings waited in the queue
// applies to them.
void AppModel::upload(const QList<Recording> &recordings)
{
    m_uploads.upload(recordings, settings().language());
}

// Refuses while files are still being written or read: the running recording, and those being
// saved or uploaded. One that is queued or processing at the service may go.
bool AppModel::canDelete(const Recording &recording) const
{
    const Recorder::State &state = m_recorder.state();
    if (state.isRecording() && state.recording->id == recording.id)
        return false;
    const RecordingStatus::Kind kind = status(recording).kind;
    return kind != RecordingStatus::saving && kind != RecordingStatus::uploading;
}

// Recordings that may not be deleted are passed over silently and stay checked. The selection is
// edited as a copy and set once at the end.
void AppModel::deleteRecordings(const QList<Recording> &recordings)
{
    QSet<QString> checked = m_checked;
    for (const Recording &recording : recordings) {
        if (!canDelete(recording))
            continue;
        // The transcript id has to be taken before the remote item is removed. The request runs on
        // its own, so the local deletion does not wait for the service.
        if (const std::optional<TranscriptListItem> item = remoteItem(recording)) {
            runDeleteTranscript(item->id);
            removeRemoteItem(recording.id);
        }
        try {
            m_store.deleteRecording(recording);
        } catch (...) {
            // The reload below shows what is left.
        }
        checked.remove(recording.id);
    }
    setChecked(checked);
    reloadLocal();
}

// Touches no member after the wait, so it needs no alive check.
QCoro::Task<void> AppModel::runDeleteTranscript(QString transcriptID)
{
    try {
        auto deleting = m_api->deleteTranscript(transcriptID);
        co_await deleting;
    } catch (...) {
        // A transcript left at the service comes back in the next list, matching nothing.
    }
}

void AppModel::rename(const Recording &recording, const QString &title)
{
    const QString trimmed = title.trimmed(); // white space and line breaks at both ends
    if (trimmed.isEmpty())
        return;
    // The caller may hold a copy of a recording that has since been deleted.
    if (!findRecording(recording.id))
        return;
    try {
        m_store.update(recording.id, [&trimmed](Recording &r) {
            r.title = trimmed;
            return true;
        });
    } catch (...) {
    }
    // The list is reloaded without waiting for the service, which is told separately and only if
    // it has a transcript for this recording.
    reloadLocal();
    if (const std::optional<TranscriptListItem> item = remoteItem(recording))
        runServiceRename(item->id, trimmed);
}

// The empty last argument names no speakers, so this request carries only the title.
// runRenameSpeaker does the reverse: no title and a single speaker entry.
QCoro::Task<void> AppModel::runServiceRename(QString transcriptID, QString title)
{
    auto alive = m_alive;
    auto renaming = settle(
        alive, m_api->rename(transcriptID, title, {}),
        [this](const Transcript &renamed) { storeTranscript(renamed.id, renamed); },
        [](const std::exception_ptr &) {
            // The service keeps its title until a later rename succeeds.
        });
    co_await renaming;
    if (!*alive)
        co_return;
    // Started only after the rename was awaited, so the list it fetches can already carry the new
    // title.
    auto syncing = sync();
    co_await syncing;
}

void AppModel::renameSpeaker(const Recording &recording, const QString &speakerID, const QString &label)
{
    const std::optional<TranscriptListItem> item = remoteItem(recording);
    if (!item)
        return;
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty())
        return;
    runRenameSpeaker(item->id, speakerID, trimmed);
}

// Not a coroutine itself: it returns the task made by settle, and its parameters are gone by the
// time the reply comes. The lambda therefore captures its own copy of the id.
QCoro::Task<void> AppModel::runRenameSpeaker(QString transcriptID, QString speakerID, QString label)
{
    return settle(
        m_alive, m_api->rename(transcriptID, std::nullopt, {{speakerID, label}}),
        [this, transcriptID](const Transcript &renamed) { storeTranscript(transcriptID, renamed); },
        reportForeground());
}

void AppModel::requestSummary(const Recording &recording)
{
    if (const std::optional<TranscriptListItem> item = remoteItem(recording))
        runRequestSummary(item->id);
}

QCoro::Task<void> AppModel::runRequestSummary(QString transcriptID)
{
    return settle(
        m_alive, m_api->requestSummary(transcriptID),
        [this, transcriptID](const Transcript &requested) {
            // Stored before the loop restarts, because a queued summary in m_transcripts is what
            // makes runSyncLoop choose the busy pause.
            storeTranscript(transcriptID, requested);
            startSync(); // the next pass at once, then every few seconds while it is prepared
        },
        reportForeground());
}

// Throws when the service has no transcript for the recording. Inside a coroutine the exception is
// kept in the task and surfaces where it is awaited, so runCopyMarkdown handles it like a failed
// request.
QCoro::Task<QString> AppModel::markdown(Recording recording)
{
    const std::optional<TranscriptListItem> item = remoteItem(recording);
    if (!item)
        throw ServerError::rejected(u"Запись ещё не транскрибирована"_s);
    auto fetching = m_api->markdown(item->id);
    QString text = co_await fetching;
    co_return text;
}

void AppModel::copyText(const QString &text)
{
    m_env.desktop->setClipboardText(text);
}

// A recording's folder is named by its id under the store's root: root "/data" and id "r1" give
// "/data/r1".
void AppModel::revealFolder(const Recording &recording)
{
    m_env.desktop->revealFile(QDir(m_store.root()).filePath(recording.id));
}

void AppModel::copyMarkdown(const Recording &recording)
{
    runCopyMarkdown(recording);
}

QCoro::Task<void> AppModel::runCopyMarkdown(Recording recording)
{
    return settle(
        m_alive, markdown(std::move(recording)), [this](const QString &text) { m_env.desktop->setClipboardText(text); },
        reportForeground());
}

// Leaves errors to whoever awaits the task: sync() swallows them, while runExportReporting passes
// them to the foreground reporter.
QCoro::Task<QString> AppModel::exportToVault(Recording recording)
{
    return m_vaultExport.exportNote(std::move(recording));
}

void AppModel::exportToVaultReporting(const Recording &recording)
{
    runExportReporting(recording);
}

// On success the written note is shown in the file manager, using the path that the export
// returned.
QCoro::Task<void> AppModel::runExportReporting(Recording recording)
{
    return settle(
        m_alive, exportToVault(std::move(recording)), [this](const QString &path) { m_env.desktop->revealFile(path); },
        reportForeground());
}

} // namespace kalvoro
