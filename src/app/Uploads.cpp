/*
 * Turns chosen recordings into upload requests and carries each outcome back into the library and
 * the model. `upload` filters the list and marks the batch synchronously, then gives `run` its own
 * copy, and `run` builds each request only when that recording's turn comes. The uploading set
 * belongs to the model and is read afresh before each change, so a batch adds and removes only its
 * own ids. After each wait the shared alive flag is tested before the object is touched again.
 */
#include "Uploads.h"

#include "AppModel.h"
#include "library/LibraryStore.h"
#include "tasks/Tasks.h"

namespace kalvoro {

Uploads::Uploads(AppModel &model, std::shared_ptr<bool> alive, ModelWrites writes)
    : m_model(model), m_alive(std::move(alive)), m_writes(std::move(writes))
{}

UploadRequest Uploads::request(const Recording &recording, const LibraryStore &store, std::optional<QString> language)
{
    UploadRequest request{recording.title, recording.startedAt, recording.id, std::move(language)};
    if (recording.hasMic)
        request.micPath = store.micPath(recording);
    if (recording.hasSystem)
        request.systemPath = store.systemPath(recording);
    return request;
}

void Uploads::upload(const QList<Recording> &recordings, const QString &language)
{
    QList<Recording> kept;
    for (const Recording &recording : recordings) {
        const RecordingStatus::Kind kind = m_model.status(recording).kind;
        if (kind == RecordingStatus::localOnly || kind == RecordingStatus::failed)
            kept.append(recording);
    }
    if (kept.isEmpty())
        return;
    QSet<QString> uploading = m_model.uploading();
    QSet<QString> checked = m_model.checked();
    for (const Recording &recording : std::as_const(kept)) {
        uploading.insert(recording.id);
        checked.remove(recording.id);
    }
    m_writes.setUploading(uploading);
    m_model.setChecked(checked);
    run(kept, language);
}

QCoro::Task<void> Uploads::run(QList<Recording> recordings, QString language)
{
    // A copy held by the coroutine itself: after a wait this object may be gone, and `m_alive`
    // with it, but the flag can still be read.
    auto alive = m_alive;
    const ServerAPI api = m_model.api();
    const std::optional<QString> sentLanguage = language.isEmpty() ? std::nullopt : std::optional(language);
    for (const Recording &recording : std::as_const(recordings)) {
        // The callbacks hold `recording` by reference. It lives in this coroutine's own parameter,
        // so it stays valid for the whole wait.
        auto sending = settle(
            alive, api.upload(request(recording, m_model.store(), sentLanguage)),
            [this, &recording](const Transcript &created) {
                try {
                    m_model.store().update(recording.id, [&created](Recording &r) {
                        r.transcriptID = created.id;
                        return true;
                    });
                } catch (...) {
                    // The service has the transcript; the sync loop matches it by recording id.
                }
                m_writes.storeTranscript(created.id, created);
            },
            [this](const std::exception_ptr &error) { m_model.handle(error, false); });
        co_await sending;
        if (!*alive)
            co_return;
    }
    // One read of the list for the whole batch, with every recording of it still uploading.
    auto syncing = m_model.sync();
    co_await syncing;
    if (!*alive)
        co_return;
    // Read again instead of reusing the set from `upload`: another batch may have added its ids
    // during the waits, and writing back an old copy would lose them.
    QSet<QString> uploading = m_model.uploading();
    for (const Recording &recording : std::as_const(recordings))
        uploading.remove(recording.id);
    m_writes.setUploading(uploading);
    m_model.reloadLocal();
    auto refreshing = m_model.refreshMe();
    co_await refreshing;
    if (!*alive)
        co_return;
    m_model.startSync();
}

} // namespace kalvoro
