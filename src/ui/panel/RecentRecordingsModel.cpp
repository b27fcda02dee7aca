/*
 * Keeps a short list of rows copied from the app model and brings it up to date whenever one of
 * the watched model signals fires. Each refresh builds the wanted rows afresh with rowsFor(), then
 * compares them with the held ones by position. Views therefore get changes, insertions or
 * removals at the end of the list, not a reset.
 */
#include "RecentRecordingsModel.h"

#include "ui/core/StatusText.h"

namespace kalvoro::ui {

RecentRecordingsModel::RecentRecordingsModel(QObject *parent) : QAbstractListModel(parent) {}

void RecentRecordingsModel::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &) {
        m_model.connect({&AppModel::recordingsChanged, &AppModel::recordingStateChanged, &AppModel::remoteChanged,
                         &AppModel::transcriptsChanged, &AppModel::uploadingChanged, &AppModel::finalizingChanged},
                        &RecentRecordingsModel::refresh);
    });
    if (!changed)
        return;
    Q_EMIT appModelChanged();
    refresh();
}

QList<RecentRecordingsModel::Row> RecentRecordingsModel::rowsFor(AppModel &model)
{
    const Recorder::State &state = model.recorder().state();
    const QString recordingNow = state.recording ? state.recording->id : QString();
    QList<Row> rows;
    for (const Recording &recording : model.recordings()) {
        // Counts the rows taken, not the recordings visited, so skipping the one being recorded
        // still leaves room for three others.
        if (rows.size() == limit)
            break;
        if (!recordingNow.isEmpty() && recording.id == recordingNow)
            continue;
        const RecordingStatus status = model.status(recording);
        rows << Row{recording.id, recording.title, statusText(status, true), static_cast<int>(statusTone(status)),
                    statusStrong(status)};
    }
    return rows;
}

void RecentRecordingsModel::refresh()
{
    const QList<Row> rows = m_model ? rowsFor(*m_model) : QList<Row>();
    // Rows are matched by position, not by id: going from A, B, C to D, A, B reports three changed
    // rows and no insertion.
    const qsizetype common = std::min(rows.size(), m_rows.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = rows[i];
        // With no roles named, the view reads every role of the row again.
        Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    if (rows.size() > m_rows.size()) {
        // The shared positions are already equal by now, so only the tail differs: growing from 1
        // row to 3 inserts rows 1 to 2. The list must be replaced between the begin and end calls,
        // as Qt requires.
        beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(rows.size() - 1));
        m_rows = rows;
        endInsertRows();
        Q_EMIT countChanged();
    } else if (rows.size() < m_rows.size()) {
        // Shrinking from 3 rows to 1 removes rows 1 to 2; when the model is gone, every held row
        // goes this way.
        beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(m_rows.size() - 1));
        m_rows = rows;
        endRemoveRows();
        Q_EMIT countChanged();
    }
}

int RecentRecordingsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : count();
}

QVariant RecentRecordingsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case IdRole:
        return row.id;
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case StatusTextRole:
        return row.statusText;
    case StatusToneRole:
        return row.statusTone;
    case StatusStrongRole:
        return row.statusStrong;
    default:
        return {};
    }
}

QHash<int, QByteArray> RecentRecordingsModel::roleNames() const
{
    return {{IdRole, "recordingID"},
            {TitleRole, "title"},
            {StatusTextRole, "statusText"},
            {StatusToneRole, "statusTone"},
            {StatusStrongRole, "statusStrong"}};
}

} // namespace kalvoro::ui
