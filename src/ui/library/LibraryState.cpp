/*
 * Turns the app model's state into values the library window binds to, and passes the window's
 * commands back to the model. Model signals lead to recompute, which caches the deletable and
 * uploadable ids and the upload panel; quota and recorder values are instead read from the model
 * when asked for. Commands take ids, look up the recordings in the model's list and hand those
 * over; ids that are not listed are dropped. Batch deletion has two steps: prepareDeleteChecked
 * fixes the ids, deleteChecked uses them up.
 */
#include "LibraryState.h"

#include "app/Format.h"

#include <QDate>
#include <QDir>

#include <algorithm>

namespace kalvoro::ui {

LibraryState::LibraryState(QObject *parent) : QObject(parent)
{
    // Without this the panel would hold its defaults, an empty button text and opacity 1, until a
    // model is set. With no model it yields the prompt to tick recordings at opacity 0.4.
    recompute();
}

void LibraryState::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &) {
        // Status, ticks, approval and quota all feed recompute. The next two connections are
        // separate so that tickChanged, which moves the elapsed time, does not walk the whole list
        // of recordings.
        m_model.connect({&AppModel::recordingsChanged, &AppModel::checkedChanged, &AppModel::finalizingChanged,
                         &AppModel::uploadingChanged, &AppModel::remoteChanged, &AppModel::meChanged,
                         &AppModel::recordingStateChanged, &AppModel::selectedIDChanged},
                        &LibraryState::recompute);
        m_model.connect(&AppModel::meChanged, &LibraryState::quotaChanged);
        m_model.connect({&AppModel::recordingStateChanged, &AppModel::tickChanged}, &LibraryState::recorderChanged);
    });
    if (!changed)
        return;
    // The new model's values differ without any of its signals having fired, so each group is
    // announced here. The selection group is missing below because recompute emits
    // selectionChanged itself.
    recompute();
    Q_EMIT appModelChanged();
    Q_EMIT quotaChanged();
    Q_EMIT recorderChanged();
}

void LibraryState::recompute()
{
    // Both lists are rebuilt from nothing and follow the order of the model's recordings, not the
    // order of ticking.
    m_deletion.clear();
    m_uploadable.clear();
    QList<double> durations;
    m_hasSelection = false;
    if (m_model) {
        const QSet<QString> &checked = m_model->checked();
        const std::optional<QString> &selected = m_model->selectedID();
        m_hasSelection = selected && m_model->findRecording(*selected);
        const auto &now = m_model->recorder().state().recording;
        for (const Recording &r : m_model->recordings()) {
            if (checked.isEmpty() || !checked.contains(r.id))
                continue;
            const RecordingStatus::Kind kind = m_model->status(r).kind;
            const bool inProgress = now && now->id == r.id;
            // The two lists are filtered separately. A ticked local-only recording that is not
            // being recorded enters both; one that is uploading enters neither, so deletionCount
            // can be lower than checkedCount.
            if (!inProgress && kind != RecordingStatus::saving && kind != RecordingStatus::uploading)
                m_deletion << r.id;
            if (kind == RecordingStatus::localOnly || kind == RecordingStatus::failed) {
                m_uploadable << r.id;
                durations << r.duration;
            }
        }
    }
    const bool hasMe = m_model && m_model->me();
    // With no model the panel gets "not approved" and zero seconds left. With no user record the
    // limit is absent, which leaves out the caption about what will remain.
    m_upload = uploadPanel(durations, m_model && m_model->isApproved(), m_model ? m_model->quotaLeftSeconds() : 0,
                           hasMe ? std::optional<double>(static_cast<double>(m_model->me()->quota.limitSeconds))
                                 : std::nullopt);
    Q_EMIT selectionChanged();
}

int LibraryState::checkedCount() const
{
    return m_model ? static_cast<int>(m_model->checked().size()) : 0;
}

bool LibraryState::quotaVisible() const
{
    // A limit under one second hides the meter, and the getters below then return 0 or an empty
    // text without touching me().
    return m_model && m_model->me() && m_model->me()->quota.limitSeconds >= 1;
}

double LibraryState::quotaUsed() const
{
    // Capped so the meter never passes its end: 40000 s used of 36000 s gives 36000. The caption
    // below gets the uncapped number.
    return quotaVisible()
               ? static_cast<double>(std::min(m_model->me()->quota.usedSeconds, m_model->me()->quota.limitSeconds))
               : 0;
}

double LibraryState::quotaLimit() const
{
    return quotaVisible() ? static_cast<double>(m_model->me()->quota.limitSeconds) : 0;
}

QString LibraryState::quotaCaption() const
{
    if (!quotaVisible())
        return {};
    const Quota &quota = m_model->me()->quota;
    return ui::quotaCaption(static_cast<double>(quota.usedSeconds), static_cast<double>(quota.limitSeconds),
                            QDate::currentDate().month());
}

bool LibraryState::isRecording() const
{
    return m_model && m_model->isRecording();
}

QString LibraryState::elapsed() const
{
    return Format::clock(m_model ? m_model->recordingElapsed().value_or(0) : 0);
}

QString LibraryState::deleteTitle() const
{
    return ui::deleteTitle(m_deletion.size());
}

// Returns a copy, so a command's argument does not depend on the model's list staying unchanged.
// The result is empty without a model, which is why callers that get a value use m_model
// unchecked.
std::optional<Recording> LibraryState::find(const QString &id) const
{
    const Recording *found = m_model ? m_model->findRecording(id) : nullptr;
    return found ? std::optional<Recording>(*found) : std::nullopt;
}

QList<Recording> LibraryState::byID(const QStringList &ids) const
{
    QList<Recording> out;
    if (!m_model)
        return out;
    // The set removes repeated ids, and the result takes the model's order: "b", "a", "b" over a
    // list of a, b, c gives a, b.
    const QSet<QString> wanted(ids.cbegin(), ids.cend());
    for (const Recording &r : m_model->recordings())
        if (wanted.contains(r.id))
            out << r;
    return out;
}

void LibraryState::select(const QString &id)
{
    if (m_model)
        m_model->setSelectedID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void LibraryState::setChecked(const QString &id, bool checked)
{
    // Leaves the model alone when the tick already has the wanted state.
    if (!m_model || m_model->checked().contains(id) == checked)
        return;
    QSet<QString> set = m_model->checked();
    if (checked)
        set.insert(id);
    else
        set.remove(id);
    m_model->setChecked(set);
}

void LibraryState::toggleChecked(const QString &id)
{
    if (!m_model)
        return;
    // A recording that cannot be deleted now has no checkbox to tick.
    const std::optional<Recording> r = find(id);
    if (!r || !m_model->canDelete(*r))
        return;
    setChecked(id, !m_model->checked().contains(id));
}

void LibraryState::clearChecked()
{
    if (m_model)
        m_model->setChecked({});
}

void LibraryState::prepareDeleteChecked()
{
    // The ticks and statuses may change while the question is open; the copy keeps later changes
    // from adding to what gets deleted.
    m_confirmedDeletion = m_deletion;
}

void LibraryState::deleteChecked()
{
    // The exchange empties the remembered ids before the model is called, so a second call does
    // nothing without a new prepareDeleteChecked. Recordings that have gone since then are dropped
    // by byID.
    if (m_model && !m_confirmedDeletion.isEmpty())
        m_model->deleteRecordings(byID(std::exchange(m_confirmedDeletion, {})));
}

void LibraryState::uploadChecked()
{
    if (m_model && m_upload.enabled)
        m_model->upload(byID(m_uploadable));
}

void LibraryState::deleteRecording(const QString &id)
{
    if (const std::optional<Recording> r = find(id))
        m_model->deleteRecordings({*r});
}

void LibraryState::rename(const QString &id, const QString &title)
{
    if (const std::optional<Recording> r = find(id))
        m_model->rename(*r, title);
}

void LibraryState::revealFolder(const QString &id)
{
    if (const std::optional<Recording> r = find(id))
        m_model->revealFolder(*r);
}

} // namespace kalvoro::ui
