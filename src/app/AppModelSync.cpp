// Keeping the service's transcript list and details in step with the library.

#include "AppModel.h"

#include "tasks/Tasks.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kalvoro {

// Puts the loop on a fresh token from m_syncTask. Since the loop syncs before it pauses, calling
// this also brings the next pass forward.
void AppModel::startSync()
{
    runSyncLoop(m_syncTask.renew());
}

// Alternates passes and pauses until the token is cancelled, the model is gone or the sleep
// reports false. The token is not handed to sync(), so a cancel takes effect after the pass under
// way, not in its middle.
QCoro::Task<void> AppModel::runSyncLoop(CancelToken token)
{
    // The coroutine keeps its own copy of the flag, which stays readable after the model is
    // destroyed. It must be tested after each wait, before any member is touched.
    auto alive = m_alive;
    while (!token.isCancelled()) {
        auto passing = sync();
        co_await passing;
        if (!*alive)
            co_return;

        const bool recordingBusy = std::any_of(m_recordings.cbegin(), m_recordings.cend(), [this](const Recording &r) {
            switch (status(r).kind) {
            case RecordingStatus::saving:
            case RecordingStatus::uploading:
            case RecordingStatus::queued:
            case RecordingStatus::processing:
                return true;
            default:
                return false;
            }
        });
        // Summary work is read from the cached transcripts, so one queued summary is enough for
        // the busy pause even when no recording is in the four states above.
        const bool summaryBusy = std::any_of(m_transcripts.cbegin(), m_transcripts.cend(), [](const Transcript &t) {
            return t.summary.status == SummaryStatus::queued || t.summary.status == SummaryStatus::processing;
        });
        const auto pause = recordingBusy || summaryBusy ? m_env.timing.busySyncPause : m_env.timing.idleSyncPause;
        auto sleeping = sleepFor(pause, token);
        const bool slept = co_await sleeping;
        if (!*alive || !slept)
            co_return;
    }
}

// One pass: fetch the list, swap it in, then walk the local recordings and act on what differs
// from the previous list. A signed-out model or a failed listing still emits syncPassFinished, so
// whoever waits for the pass is released.
QCoro::Task<void> AppModel::sync()
{
    auto alive = m_alive;
    auto finishPass = [this, alive] {
        if (*alive)
            Q_EMIT syncPassFinished();
    };
    if (m_auth.kind != AuthState::signedIn) {
        finishPass();
        co_return;
    }

    // The error is held until after the alive check, because handling it touches the model.
    std::exception_ptr failure;
    QList<TranscriptListItem> items;
    try {
        auto listing = m_api->transcripts();
        items = co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        handle(failure, true);
        finishPass();
        co_return;
    }

    QHash<QString, TranscriptListItem> fresh;
    for (const TranscriptListItem &item : std::as_const(items))
        fresh.insert(item.clientRecordingId, item); // a later duplicate replaces an earlier one
    // Must be copied before setRemote replaces m_remote: every "has it changed" test below
    // compares against this list.
    const QHash<QString, TranscriptListItem> old = m_remote;
    setRemote(fresh);

    // A handle on the store, not a snapshot: automatic export switched off during a long pass is
    // respected by the recordings still to come.
    const AppSettings settings = this->settings();
    // A copy: the list may be reloaded while the pass waits for the service. The shown one
    // first, so its transcript is not kept waiting behind the others'.
    QList<Recording> recordings = m_recordings;
    std::stable_partition(recordings.begin(), recordings.end(),
                          [this](const Recording &r) { return r.id == m_shownID; });
    for (const Recording &recording : recordings) {
        const auto item = fresh.constFind(recording.id);
        if (item == fresh.cend())
            continue;
        const auto prevAt = old.constFind(recording.id);
        // Empty when the previous list lacked this recording. That counts as a change for loading
        // the detail, but it announces and exports nothing.
        const std::optional<TranscriptListItem> prev =
            prevAt == old.cend() ? std::nullopt : std::optional<TranscriptListItem>(*prevAt);

        const bool changed = !prev || prev->status != item->status || prev->summaryStatus != item->summaryStatus;
        // A failed transcript whose detail is not cached is asked for on every pass until it
        // arrives, even though its status no longer changes.
        const bool failedWithoutDetail = item->status == TranscriptStatus::failed && !m_transcripts.contains(item->id);
        const bool shown = m_selectedID == recording.id || m_shownID == recording.id;
        if (changed || failedWithoutDetail || shown) {
            auto loading = loadDetail(recording);
            co_await loading;
            if (!*alive)
                co_return;
        }

        // Announced only on the step from another status to done. In the next pass both lists say
        // done, so the signal is not repeated; a recording first seen as done stays silent.
        if (prev && prev->status != item->status && item->status == TranscriptStatus::done)
            Q_EMIT transcriptChangeSeen(recording.id, TranscriptChange::transcriptReady);
        if (prev && prev->status != item->status && item->status == TranscriptStatus::failed)
            Q_EMIT transcriptChangeSeen(recording.id, TranscriptChange::failed);
        const bool summaryJustDone =
            item->summaryStatus == SummaryStatus::done && prev && prev->summaryStatus != SummaryStatus::done;
        if (summaryJustDone)
            Q_EMIT transcriptChangeSeen(recording.id, TranscriptChange::summaryReady);
        if (summaryJustDone && settings.autoExport() && settings.vaultPath()) {
            try {
                auto exporting = exportToVault(recording);
                co_await exporting;
            } catch (...) {
                // Not retried: the next pass no longer sees the summary change.
            }
            if (!*alive)
                co_return;
        }
    }

    // Tests the old list, so the pass in which the last item turns done still refreshes the
    // account once. With that item done in both lists, the following pass skips it.
    const bool workPending = std::any_of(
        old.cbegin(), old.cend(), [](const TranscriptListItem &i) { return i.status != TranscriptStatus::done; });
    if (workPending) {
        auto refreshing = refreshMe();
        co_await refreshing;
        if (!*alive)
            co_return;
    }
    setIsOffline(false);
    finishPass();
}

// Takes the recording by value because the coroutine outlives the caller's reference. A cached
// transcript is good enough only if both its own status and its summary's match the list.
QCoro::Task<void> AppModel::loadDetail(Recording recording)
{
    const std::optional<TranscriptListItem> item = remoteItem(recording);
    if (!item)
        co_return;
    const auto cached = m_transcripts.constFind(item->id);
    if (cached != m_transcripts.cend() && cached->status == item->status &&
        cached->summary.status == item->summaryStatus)
        co_return;

    // The pass and the pane may ask for the same one at once.
    const QString fetch = u"%1|%2|%3"_s.arg(item->id).arg(int(item->status)).arg(int(item->summaryStatus));
    // The second caller returns at once and does not wait for the first one's result. The statuses
    // are part of the key, so a fetch for a newer state may start while one for an older state is
    // still running.
    if (m_detailFetches.contains(fetch))
        co_return;
    m_detailFetches.insert(fetch);
    auto alive = m_alive;
    auto fetching = settle(
        alive, m_api->transcript(item->id),
        [this, id = item->id](const Transcript &detail) { storeTranscript(id, detail); }, reportBackground());
    co_await fetching;
    // Once the fetch has settled the key goes, so the same state can be asked for again later.
    if (*alive)
        m_detailFetches.remove(fetch);
}

// The id is remembered even when no such recording is found, so a later pass can still put it
// first. The load is not awaited.
void AppModel::showDetail(const QString &recordingID)
{
    m_shownID = recordingID;
    if (const Recording *recording = findRecording(recordingID))
        loadDetail(*recording);
}

} // namespace kalvoro
