#pragma once

#include "app/AppModel.h"
#include "platform/MicrophoneNameSource.h"
#include "ui/core/ModelBinding.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

namespace SettingsText {
// The path with the home folder written "~"; "Не выбрана" for no folder.
QString vaultFolder(const QString &path, const QString &home);
// The microphone row: the input's name, or "Не найден".
QString microphone(const std::optional<QString> &name);
} // namespace SettingsText

// The general settings as the window binds them: every property reads the stored key
// (its default when absent) and every write stores it at once.
class GeneralSettingsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY changed)
    // A MicrophoneNameSource; none: no microphone is known.
    Q_PROPERTY(QObject *microphoneSource READ microphoneSource WRITE setMicrophoneSource NOTIFY microphoneChanged)
    Q_PROPERTY(QString microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(bool captureSystem READ captureSystem WRITE setCaptureSystem NOTIFY changed)
    Q_PROPERTY(bool echoCancellation READ echoCancellation WRITE setEchoCancellation NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(bool autoUpload READ autoUpload WRITE setAutoUpload NOTIFY changed)
    Q_PROPERTY(bool hasVault READ hasVault NOTIFY changed)
    Q_PROPERTY(QString vaultFolder READ vaultFolder NOTIFY changed)
    Q_PROPERTY(QUrl vaultURL READ vaultURL NOTIFY changed)
    Q_PROPERTY(QString filenameTemplate READ filenameTemplate WRITE setFilenameTemplate NOTIFY changed)
    Q_PROPERTY(bool autoExport READ autoExport WRITE setAutoExport NOTIFY changed)
    Q_PROPERTY(bool notifications READ notifications WRITE setNotifications NOTIFY changed)
    Q_PROPERTY(bool offerCallRecording READ offerCallRecording WRITE setOfferCallRecording NOTIFY changed)

public:
    explicit GeneralSettingsState(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    QObject *microphoneSource() const { return m_microphone; }
    void setMicrophoneSource(QObject *source);

    QString microphone() const;
    bool captureSystem() const;
    void setCaptureSystem(bool on);
    bool echoCancellation() const;
    void setEchoCancellation(bool on);
    QString language() const;
    void setLanguage(const QString &code);
    bool autoUpload() const;
    void setAutoUpload(bool on);
    bool hasVault() const;
    QString vaultFolder() const;
    QUrl vaultURL() const;
    QString filenameTemplate() const;
    void setFilenameTemplate(const QString &text);
    bool autoExport() const;
    void setAutoExport(bool on);
    bool notifications() const;
    void setNotifications(bool on);
    bool offerCallRecording() const;
    void setOfferCallRecording(bool on);

    // The folder chosen in the folder dialog; anything but a local folder is ignored.
    Q_INVOKABLE void chooseVault(const QUrl &folder);

Q_SIGNALS:
    void changed();
    void microphoneChanged();

private:
    SettingsStore *store() const;

    ModelBinding<GeneralSettingsState> m_model{this};
    QPointer<MicrophoneNameSource> m_microphone;
};

} // namespace kalvoro::ui
