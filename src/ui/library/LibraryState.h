#pragma once

#include "LibraryText.h"
#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// What the library window derives from the model besides the rows: the ticked
// recordings and what can be done with them, the quota meter, the record button; and the
// window's commands on recordings named by id.
class LibraryState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)

    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY selectionChanged)
    Q_PROPERTY(int deletionCount READ deletionCount NOTIFY selectionChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY selectionChanged)
    Q_PROPERTY(bool uploadEnabled READ uploadEnabled NOTIFY selectionChanged)
    Q_PROPERTY(double uploadOpacity READ uploadOpacity NOTIFY selectionChanged)
    Q_PROPERTY(QString uploadCaption READ uploadCaption NOTIFY selectionChanged)
    Q_PROPERTY(bool uploadCaptionWarning READ uploadCaptionWarning NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)

    Q_PROPERTY(bool quotaVisible READ quotaVisible NOTIFY quotaChanged)
    Q_PROPERTY(double quotaUsed READ quotaUsed NOTIFY quotaChanged)
    Q_PROPERTY(double quotaLimit READ quotaLimit NOTIFY quotaChanged)
    Q_PROPERTY(QString quotaCaption READ quotaCaption NOTIFY quotaChanged)

    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recorderChanged)
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY recorderChanged)

public:
    explicit LibraryState(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    int checkedCount() const;
    int deletionCount() const { return static_cast<int>(m_deletion.size()); }
    QString uploadText() const { return m_upload.buttonText; }
    bool uploadEnabled() const { return m_upload.enabled; }
    double uploadOpacity() const { return m_upload.opacity; }
    QString uploadCaption() const { return m_upload.caption; }
    bool uploadCaptionWarning() const { return m_upload.captionIsWarning; }
    // The selected id names a listed recording.
    bool hasSelection() const { return m_hasSelection; }

    bool quotaVisible() const;
    double quotaUsed() const;
    double quotaLimit() const;
    QString quotaCaption() const;

    bool isRecording() const;
    QString elapsed() const;

    // "Удалить 3 записи?" for the ticked recordings that can be deleted now.
    Q_INVOKABLE QString deleteTitle() const;

    Q_INVOKABLE void select(const QString &id);
    Q_INVOKABLE void setChecked(const QString &id, bool checked);
    Q_INVOKABLE void toggleChecked(const QString &id);
    Q_INVOKABLE void clearChecked();
    // Remembers the ticked recordings that can be deleted, as the confirmation shows them.
    Q_INVOKABLE void prepareDeleteChecked();
    Q_INVOKABLE void deleteChecked();
    Q_INVOKABLE void uploadChecked();
    Q_INVOKABLE void deleteRecording(const QString &id);
    Q_INVOKABLE void rename(const QString &id, const QString &title);
    Q_INVOKABLE void revealFolder(const QString &id);

Q_SIGNALS:
    void appModelChanged();
    void selectionChanged();
    void quotaChanged();
    void recorderChanged();

private:
    void recompute();
    std::optional<Recording> find(const QString &id) const;
    QList<Recording> byID(const QStringList &ids) const;

    ModelBinding<LibraryState> m_model{this};
    QStringList m_deletion;
    QStringList m_uploadable;
    QStringList m_confirmedDeletion;
    UploadPanelState m_upload;
    bool m_hasSelection = false;
};

} // namespace kalvoro::ui
