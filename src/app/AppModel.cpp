#include "AppModel.h"

#include <algorithm>

namespace kalvoro {

namespace {

// Assigns and announces only a real change, so views re-evaluate no more than needed.
template <class T, class Signal>
void assign(AppModel *model, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(model->*signal)();
}

} // namespace

AppModel::AppModel(const QString &libraryRoot, QObject *parent) : QObject(parent), m_store(libraryRoot)
{
    reloadLocal();
}

void AppModel::setAuth(const AuthState &auth)
{
    assign(this, m_auth, auth, &AppModel::authChanged);
}

void AppModel::setMe(const std::optional<User> &me)
{
    assign(this, m_me, me, &AppModel::meChanged);
}

void AppModel::setSelectedID(const std::optional<QString> &id)
{
    assign(this, m_selectedID, id, &AppModel::selectedIDChanged);
}

void AppModel::setSelectedIDOrEmpty(const QString &id)
{
    setSelectedID(id.isEmpty() ? std::nullopt : std::optional(id));
}

void AppModel::setChecked(const QSet<QString> &checked)
{
    assign(this, m_checked, checked, &AppModel::checkedChanged);
}

void AppModel::setUploading(const QSet<QString> &uploading)
{
    assign(this, m_uploading, uploading, &AppModel::uploadingChanged);
}

void AppModel::setRemote(const QHash<QString, TranscriptListItem> &remote)
{
    assign(this, m_remote, remote, &AppModel::remoteChanged);
}

void AppModel::setTranscripts(const QHash<QString, Transcript> &transcripts)
{
    assign(this, m_transcripts, transcripts, &AppModel::transcriptsChanged);
}

void AppModel::setFinalizing(const QSet<QString> &finalizing)
{
    assign(this, m_finalizing, finalizing, &AppModel::finalizingChanged);
}

void AppModel::reloadLocal()
{
    assign(this, m_recordings, m_store.list(), &AppModel::recordingsChanged);

    auto hasID = [this](const QString &id) {
        return std::any_of(m_recordings.cbegin(), m_recordings.cend(), [&](const Recording &r) { return r.id == id; });
    };
    std::optional<QString> selected = m_selectedID;
    if (selected && !hasID(*selected))
        selected.reset();
    if (!selected && !m_recordings.isEmpty())
        selected = m_recordings.first().id;
    setSelectedID(selected);
}

RecordingStatus AppModel::status(const Recording &recording) const
{
    if (m_finalizing.contains(recording.id))
        return {RecordingStatus::saving};
    if (m_uploading.contains(recording.id))
        return {RecordingStatus::uploading};
    const auto item = m_remote.constFind(recording.id);
    if (item == m_remote.cend())
        return {RecordingStatus::localOnly};
    switch (item->status) {
    case TranscriptStatus::queued:
        return {RecordingStatus::queued};
    case TranscriptStatus::processing:
        return {RecordingStatus::processing};
    case TranscriptStatus::done:
        return {RecordingStatus::done, item->summaryStatus == SummaryStatus::done};
    case TranscriptStatus::failed:
        break;
    }
    const auto detail = m_transcripts.constFind(item->id);
    return {RecordingStatus::failed, false, detail == m_transcripts.cend() ? std::nullopt : detail->error};
}

std::optional<Transcript> AppModel::transcript(const Recording &recording) const
{
    const auto item = m_remote.constFind(recording.id);
    if (item == m_remote.cend())
        return std::nullopt;
    const auto detail = m_transcripts.constFind(item->id);
    if (detail == m_transcripts.cend())
        return std::nullopt;
    return *detail;
}

bool AppModel::isApproved() const
{
    return m_me && m_me->status == UserStatus::approved;
}

double AppModel::quotaLeftSeconds() const
{
    if (!m_me)
        return 0;
    // In double: the service's numbers must not be able to overflow a qint64 subtraction.
    const double left = static_cast<double>(m_me->quota.limitSeconds) - static_cast<double>(m_me->quota.usedSeconds);
    return left < 0 ? 0 : left;
}

} // namespace kalvoro
