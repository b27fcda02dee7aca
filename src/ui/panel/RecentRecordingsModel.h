#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// The panel's recent recordings: the newest three of the library, leaving out the one
// being recorded, with their short status.
class RecentRecordingsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, StatusTextRole, StatusToneRole, StatusStrongRole };

    static constexpr int limit = 3;

    struct Row
    {
        QString id;
        QString title;
        QString statusText;
        int statusTone = 0;
        bool statusStrong = false;
        bool operator==(const Row &) const = default;
    };

    explicit RecentRecordingsModel(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    int count() const { return static_cast<int>(m_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // What the list holds for the model as it is now.
    static QList<Row> rowsFor(AppModel &model);

Q_SIGNALS:
    void appModelChanged();
    void countChanged();

private:
    void refresh();

    ModelBinding<RecentRecordingsModel> m_model{this};
    QList<Row> m_rows;
};

} // namespace kalvoro::ui
