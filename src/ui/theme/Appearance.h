#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

class ColorSchemeSource;
class SettingsStore;

// The application-wide light or dark choice: the "appearance" setting ("auto", "light",
// "dark"; anything else reads as "auto"), where "auto" follows the desktop's preference.
// Every window, the panel and the tray icon follow `dark`.
class Appearance : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the one Appearance")
    Q_PROPERTY(QString setting READ setting WRITE setSetting NOTIFY settingChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    // `system` may be null: "auto" then means light.
    Appearance(SettingsStore &settings, ColorSchemeSource *system, QObject *parent = nullptr);

    // The stored value as the application reads it: always one of the three.
    QString setting() const;
    // Stores the value (unknown values as "auto") and applies it at once.
    void setSetting(const QString &setting);
    bool dark() const { return m_dark; }

    // Re-reads the setting, as after a change written by another part of the application.
    Q_INVOKABLE void reload();

    static QString normalized(const QString &stored);
    static bool resolve(const QString &setting, bool systemPrefersDark);

Q_SIGNALS:
    void settingChanged();
    void darkChanged();

private:
    void apply();

    SettingsStore &m_settings;
    QPointer<ColorSchemeSource> m_system;
    QString m_setting;
    bool m_dark = false;
};

} // namespace kalvoro
