#include "RecordingListModel.h"

#include "StatusText.h"
#include "app/Format.h"

namespace kalvoro::ui {

void RecordingListModel::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    beginResetModel();
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::recordingsChanged, this, [this] {
            beginResetModel();
            endResetModel();
        });
        for (auto signal : {&AppModel::finalizingChanged, &AppModel::uploadingChanged, &AppModel::remoteChanged,
                            &AppModel::transcriptsChanged})
            connect(m_model, signal, this, &RecordingListModel::statusesChanged);
    }
    endResetModel();
    Q_EMIT appModelChanged();
}

void RecordingListModel::statusesChanged()
{
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {StatusRole});
}

int RecordingListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_model)
        return 0;
    return static_cast<int>(m_model->recordings().size());
}

QVariant RecordingListModel::data(const QModelIndex &index, int role) const
{
    if (!m_model || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Recording &r = m_model->recordings().at(index.row());
    switch (role) {
    case IdRole:
        return r.id;
    case TitleRole:
    case Qt::DisplayRole:
        return r.title;
    case DayRole:
        return Format::day(r.startedAt);
    case DurationRole:
        return Format::duration(r.duration);
    case StatusRole:
        return statusText(m_model->status(r), false);
    default:
        return {};
    }
}

QHash<int, QByteArray> RecordingListModel::roleNames() const
{
    return {{IdRole, "recordingId"},
            {TitleRole, "title"},
            {DayRole, "day"},
            {DurationRole, "duration"},
            {StatusRole, "status"}};
}

} // namespace kalvoro::ui
