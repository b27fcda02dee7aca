#pragma once

#include "app/AppModel.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The model's recordings as rows for QML: title, date line, length and status text.
// Follows the AppModel's signals; rows are rebuilt on a library change and refreshed
// in place when only statuses change.
class RecordingListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, DayRole, DurationRole, StatusRole };

    using QAbstractListModel::QAbstractListModel;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void appModelChanged();

private:
    void statusesChanged();

    QPointer<AppModel> m_model;
};

} // namespace kalvoro::ui
