/*
 * Keeps a row for each of the model's recordings and translates changes in the model into the
 * narrowest list signals it can. The cached sets, the remote list and the id of the running
 * recording are what the model held last time; each handler compares them with the present, stores
 * the new value and refreshes the rows that differ. m_index leads from an id to its row and must
 * be rebuilt after rows move. Library changes go through libraryChanged, the others end in
 * refresh, and data formats a row on demand.
 */
#include "RecordingListModel.h"

#include "app/Format.h"
#include "ui/core/StatusText.h"

namespace kalvoro::ui {

void RecordingListModel::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    // The swap is one reset, so views drop their old rows at once. The new index is built before
    // endResetModel because listeners may ask for rowOf as soon as the reset is announced.
    beginResetModel();
    m_rows.clear();
    m_model.follow(model, [this](AppModel &app) {
        // The snapshots come before the rows: makeRow reads m_checked and m_recordingNow. They are
        // also the starting point for the comparisons in the handlers below.
        m_finalizing = app.finalizing();
        m_uploading = app.uploading();
        m_checked = app.checked();
        m_remote = app.remote();
        m_recordingNow = recordingNowID();
        m_rows.reserve(static_cast<std::size_t>(app.recordings().size()));
        for (const Recording &r : app.recordings())
            m_rows.push_back(makeRow(r));
        m_model.connect(&AppModel::recordingsChanged, &RecordingListModel::libraryChanged);
        m_model.connect(&AppModel::finalizingChanged,
                        [this] { statusesChanged(takeChanges(m_finalizing, m_model->finalizing())); });
        m_model.connect(&AppModel::uploadingChanged,
                        [this] { statusesChanged(takeChanges(m_uploading, m_model->uploading())); });
        // A row shows nothing of the loaded transcripts, only of the service's list; a sync
        // pass hands over the whole list, so only the records that differ are looked at.
        m_model.connect(&AppModel::remoteChanged, [this] {
            const QHash<QString, TranscriptListItem> &now = m_model->remote();
            QSet<QString> changed;
            qsizetype kept = 0;
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                const auto before = m_remote.constFind(it.key());
                if (before == m_remote.cend()) {
                    changed.insert(it.key());
                    continue;
                }
                // Counts old ids that are still there. Old a, b against new b, c: c is added, kept
                // is 1 against a size of 2, so the second walk runs and finds a.
                ++kept;
                if (before->status != it->status || before->summaryStatus != it->summaryStatus)
                    changed.insert(it.key());
            }
            // Every old record still listed: nothing was removed, no second walk.
            if (kept != m_remote.size())
                for (auto it = m_remote.cbegin(); it != m_remote.cend(); ++it)
                    if (!now.contains(it.key()))
                        changed.insert(it.key());
            m_remote = now;
            statusesChanged(changed);
        });
        m_model.connect(&AppModel::checkedChanged, &RecordingListModel::checkedChanged);
        m_model.connect(&AppModel::recordingStateChanged, &RecordingListModel::recorderChanged);
        m_model.connect(&AppModel::selectedIDChanged, &RecordingListModel::selectedRowChanged);
        // Connected after libraryChanged on the same signal. Qt calls slots in the order of
        // connection, so the index is rebuilt by the time a listener reads selectedRow.
        m_model.connect(&AppModel::recordingsChanged, &RecordingListModel::selectedRowChanged);
    });
    rebuildIndex();
    endResetModel();
    Q_EMIT appModelChanged();
}

// An empty string stands for no recording in progress. Needs a model, so it is called just from
// the follow callback and from handlers of the model's signals.
QString RecordingListModel::recordingNowID() const
{
    const auto &recording = m_model->recorder().state().recording;
    return recording ? recording->id : QString();
}

RecordingListModel::Row RecordingListModel::makeRow(const Recording &recording) const
{
    Row row{recording, m_model->status(recording)};
    row.checked = m_checked.contains(recording.id);
    row.recordingNow = !m_recordingNow.isEmpty() && recording.id == m_recordingNow;
    row.canDelete = m_model->canDelete(recording);
    return row;
}

void RecordingListModel::rebuildIndex()
{
    m_index.clear();
    m_index.reserve(static_cast<qsizetype>(m_rows.size()));
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        m_index.insert(m_rows[i].recording.id, static_cast<int>(i));
}

// Works in passes: remove rows that are gone, check that the rest kept their order, insert new
// rows, then update those that stayed. Rows a, b, d against a fresh a, c, d, e: b goes from row 1,
// c is inserted at 1, e at 3. Each pass relies on the one before it.
void RecordingListModel::libraryChanged()
{
    const QList<Recording> &fresh = m_model->recordings();
    QHash<QString, int> freshIndex;
    freshIndex.reserve(fresh.size());
    for (qsizetype i = 0; i < fresh.size(); ++i)
        freshIndex.insert(fresh[i].id, static_cast<int>(i));

    // Rows that went away, bottom up so the indices above stay valid.
    for (int i = static_cast<int>(m_rows.size()) - 1; i >= 0;) {
        if (freshIndex.contains(m_rows[static_cast<std::size_t>(i)].recording.id)) {
            --i;
            continue;
        }
        // Neighbouring rows that are gone leave in one step: if 3, 4 and 5 are missing from the
        // fresh list, a single removal covers 3 to 5.
        int first = i;
        while (first > 0 && !freshIndex.contains(m_rows[static_cast<std::size_t>(first - 1)].recording.id))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }

    // The remaining rows must keep their order among the fresh ones; anything else (a
    // re-dated recording moving) is rare enough to rebuild the list for.
    qsizetype at = 0;
    // Searches forward only, so a row found behind the previous match counts as moved. Rows a, b
    // against fresh b, a: a matches at 1, b has nothing left to match, and the list is reset.
    for (const Row &row : m_rows) {
        while (at < fresh.size() && fresh[at].id != row.recording.id)
            ++at;
        if (at == fresh.size()) {
            beginResetModel();
            m_rows.clear();
            for (const Recording &r : fresh)
                m_rows.push_back(makeRow(r));
            // The reset made every row anew, so the insert and update passes are skipped.
            rebuildIndex();
            endResetModel();
            return;
        }
        ++at;
    }

    // New rows, in runs, top down: a run ends where the next kept row appears.
    const int freshCount = static_cast<int>(fresh.size());
    for (int i = 0; i < freshCount;) {
        const bool kept = static_cast<std::size_t>(i) < m_rows.size();
        // Rows before i already equal the fresh ones, so the row now at i is the next one kept.
        // Past the end of the rows nothing is kept, and the run takes all that is left.
        const QString nextKept = kept ? m_rows[static_cast<std::size_t>(i)].recording.id : QString();
        if (kept && nextKept == fresh[i].id) {
            ++i;
            continue;
        }
        int last = i;
        while (last + 1 < freshCount && (!kept || fresh[last + 1].id != nextKept))
            ++last;
        // Built beforehand so that nothing but the insertion happens between beginInsertRows and
        // endInsertRows.
        std::vector<Row> added;
        for (int k = i; k <= last; ++k)
            added.push_back(makeRow(fresh[k]));
        beginInsertRows({}, i, last);
        m_rows.insert(m_rows.begin() + i, added.begin(), added.end());
        endInsertRows();
        i = last + 1;
    }
    // The inserts and removals shifted row numbers. The other handlers find their rows through
    // this index and would refresh the wrong ones without it.
    rebuildIndex();

    // Rows that stayed: a new title or length (after saving), a status of a new record.
    for (int i = 0; i < static_cast<int>(m_rows.size()); ++i) {
        Row &row = m_rows[static_cast<std::size_t>(i)];
        // Row i and fresh recording i now have the same id, so they can be compared by position.
        const Recording &r = fresh[i];
        // Lists every role computed from the changed field: a new duration also changes the clock
        // and the length column, a new start also the day.
        QList<int> roles;
        if (row.recording.title != r.title)
            roles << TitleRole << Qt::DisplayRole;
        if (row.recording.startedAt != r.startedAt)
            roles << StartedAtRole << DayRole;
        if (row.recording.duration != r.duration)
            roles << DurationRole << ClockRole << LengthTextRole;
        if (!roles.isEmpty()) {
            // Stored before the signal, since views read data() while handling it.
            row.recording = r;
            Q_EMIT dataChanged(index(i), index(i), roles);
        } else {
            // No displayed field differs, but the recording is still replaced: refresh passes it
            // to status and canDelete, which must get the current one.
            row.recording = r;
        }
        refresh(i, true);
    }
}

// Compares the row with the present state, stores what differs and sends at most one dataChanged
// with just those roles. A refresh that finds no difference is silent, so calling it once too
// often costs no repaint.
void RecordingListModel::refresh(int i, bool withStatus)
{
    Row &row = m_rows[static_cast<std::size_t>(i)];
    QList<int> roles;
    if (withStatus) {
        RecordingStatus status = m_model->status(row.recording);
        status.message.reset(); // never shown in a row
        if (status != row.status) {
            row.status = status;
            roles << StatusKindRole << StatusTextRole << StatusToneRole << StatusStrongRole;
        }
    }
    const bool checked = m_checked.contains(row.recording.id);
    if (checked != row.checked) {
        row.checked = checked;
        roles << IsCheckedRole;
    }
    const bool now = !m_recordingNow.isEmpty() && row.recording.id == m_recordingNow;
    if (now != row.recordingNow) {
        row.recordingNow = now;
        // data() overrides the status text, tone and strength while recording, so these roles
        // change even if the status itself did not. The check avoids listing them twice.
        roles << IsRecordingNowRole << LengthTextRole << LengthToneRole;
        if (!roles.contains(StatusTextRole))
            roles << StatusKindRole << StatusTextRole << StatusToneRole << StatusStrongRole;
    }
    // Looked at on every refresh, whichever change led here.
    const bool canDelete = m_model->canDelete(row.recording);
    if (canDelete != row.canDelete) {
        row.canDelete = canDelete;
        roles << CanDeleteRole;
    }
    if (!roles.isEmpty())
        Q_EMIT dataChanged(index(i), index(i), roles);
}

QSet<QString> RecordingListModel::takeChanges(QSet<QString> &seen, const QSet<QString> &now)
{
    // What entered plus what left: seen a, b and now b, c gives c and a, while b stays untouched.
    QSet<QString> changed = (now - seen) + (seen - now);
    seen = now;
    return changed;
}

void RecordingListModel::statusesChanged(const QSet<QString> &ids)
{
    // The ids may belong to recordings that have no row; the index then gives -1 and they are
    // passed over.
    for (const QString &id : ids)
        if (const int i = m_index.value(id, -1); i >= 0)
            refresh(i, true);
}

void RecordingListModel::checkedChanged()
{
    // takeChanges updates m_checked before the first refresh, which reads the tick from there. A
    // tick does not alter the status, so that is not asked for again.
    for (const QString &id : takeChanges(m_checked, m_model->checked()))
        if (const int i = m_index.value(id, -1); i >= 0)
            refresh(i, false);
}

void RecordingListModel::recorderChanged()
{
    const QString before = m_recordingNow;
    m_recordingNow = recordingNowID();
    // The old row has to lose its dot and the new one gain it. At a start or a stop one of the ids
    // is empty and is skipped.
    for (const QString &id : {before, m_recordingNow})
        if (const int i = m_index.value(id, -1); !id.isEmpty() && i >= 0)
            refresh(i, true);
}

int RecordingListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant RecordingListModel::data(const QModelIndex &index, int role) const
{
    // Turns away invalid indices, rows out of range and children before the vector is accessed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[static_cast<std::size_t>(index.row())];
    const Recording &r = row.recording;
    switch (role) {
    case IdRole:
        return r.id;
    case TitleRole:
    case Qt::DisplayRole:
        return r.title;
    case StartedAtRole:
        return r.startedAt;
    case DayRole:
        return Format::day(r.startedAt);
    case DurationRole:
        return r.duration;
    case ClockRole:
        return Format::clock(r.duration);
    // The kind stays that of the stored status even while recording; the text, tone and strength
    // below are overridden.
    case StatusKindRole:
        return QVariant::fromValue(statusKind(row.status));
    // The recording in progress reads the same on screen and to a screen reader.
    case StatusTextRole:
        return row.recordingNow ? QStringLiteral("Идёт запись") : statusText(row.status, false);
    case StatusToneRole:
        return QVariant::fromValue(row.recordingNow ? Status::Tone::Record : statusTone(row.status));
    case StatusStrongRole:
        return row.recordingNow || statusStrong(row.status);
    case IsRecordingNowRole:
        return row.recordingNow;
    case LengthTextRole:
        return row.recordingNow ? QStringLiteral("●") : Format::clock(r.duration);
    case LengthToneRole:
        return QVariant::fromValue(row.recordingNow ? Status::Tone::Record : Status::Tone::Secondary);
    case IsCheckedRole:
        return row.checked;
    case CanDeleteRole:
        return row.canDelete;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    // QML delegates use these names, so a renamed one must be changed there too. RecordingSearch
    // extends this table with its own role.
    return {{IdRole, "recordingID"},
            {TitleRole, "title"},
            {StartedAtRole, "startedAt"},
            {DayRole, "day"},
            {DurationRole, "duration"},
            {ClockRole, "clock"},
            {StatusKindRole, "statusKind"},
            {StatusTextRole, "statusText"},
            {StatusToneRole, "statusTone"},
            {StatusStrongRole, "statusStrong"},
            {IsRecordingNowRole, "isRecordingNow"},
            {IsCheckedRole, "isChecked"},
            {CanDeleteRole, "canDelete"},
            {LengthTextRole, "lengthText"},
            {LengthToneRole, "lengthTone"}};
}

int RecordingListModel::selectedRow() const
{
    // No model, no selection and a selected recording without a row all give -1.
    return m_model && m_model->selectedID() ? rowOf(*m_model->selectedID()) : -1;
}

int RecordingListModel::rowOf(const QString &id) const
{
    return m_index.value(id, -1);
}

QString RecordingListModel::idAt(int row) const
{
    // Any row outside the list, -1 included, gives an empty id.
    return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<std::size_t>(row)].recording.id
                                                             : QString();
}

} // namespace kalvoro::ui
