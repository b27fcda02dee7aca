#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace kalvoro::ui {

// The model's recordings as rows for QML, raw and formatted. Follows the AppModel's
// signals: a library change inserts, removes or refreshes only the rows it touches, and a
// status, tick or recorder change sends dataChanged for the changed rows and roles only.
class RecordingListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    // The row of the model's selected recording; -1 when none is listed.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedRowChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StartedAtRole,
        DayRole,
        DurationRole, // seconds
        ClockRole,    // the length as a clock: "05:03"
        StatusKindRole,
        StatusTextRole,
        StatusToneRole,
        StatusStrongRole,
        IsRecordingNowRole,
        IsCheckedRole,
        CanDeleteRole,
        // The length column: the clock, or a dot in the record tone while it is being recorded.
        LengthTextRole,
        LengthToneRole,
    };

    using QAbstractListModel::QAbstractListModel;

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int selectedRow() const;

    // The row of a recording, -1 when it is not listed.
    Q_INVOKABLE int rowOf(const QString &id) const;
    Q_INVOKABLE QString idAt(int row) const;

Q_SIGNALS:
    void appModelChanged();
    void selectedRowChanged();

private:
    struct Row
    {
        Recording recording;
        RecordingStatus status;
        bool checked = false;
        bool recordingNow = false;
        bool canDelete = false;
    };

    Row makeRow(const Recording &recording) const;
    void rebuildIndex();
    void libraryChanged();
    // The ids that entered or left `now` since `seen`; `seen` becomes `now`.
    static QSet<QString> takeChanges(QSet<QString> &seen, const QSet<QString> &now);
    // Re-derives the listed rows of these recordings.
    void statusesChanged(const QSet<QString> &ids);
    void checkedChanged();
    void recorderChanged();
    // Re-derives the flags of the listed row `i` and announces what changed.
    void refresh(int i, bool withStatus);
    QString recordingNowID() const;

    ModelBinding<RecordingListModel> m_model{this};
    std::vector<Row> m_rows;
    QHash<QString, int> m_index;
    // The model's sets as last seen, so a change touches only the rows that differ.
    QSet<QString> m_finalizing;
    QSet<QString> m_uploading;
    QSet<QString> m_checked;
    QHash<QString, TranscriptListItem> m_remote;
    QString m_recordingNow;
};

} // namespace kalvoro::ui
