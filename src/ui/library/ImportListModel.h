#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QAbstractListModel>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The running imports as the sidebar's progress rows ("Импорт… 42 %"). A started import
// inserts its row, progress changes only that row's text, an ended one removes its row.
class ImportListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)

public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, TextRole };

    using QAbstractListModel::QAbstractListModel;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Импорт… 42 %".
    static QString progressText(double fraction);

    Q_INVOKABLE void cancel(const QString &key);
    // Files chosen in the open dialog or dropped on the window; other than local files are
    // left out.
    Q_INVOKABLE void importUrls(const QList<QUrl> &urls);

Q_SIGNALS:
    void appModelChanged();

private:
    void sync();

    ModelBinding<ImportListModel> m_model{this};
    QList<ImportJob> m_rows;
};

} // namespace kalvoro::ui
