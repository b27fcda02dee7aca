#pragma once

#include "platform/HotKeyBackend.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

namespace SettingsText {
// The hot-key row: which way the hot key comes and the keys that fire it.
QString hotKey(HotKeyBackend::Way way, bool registered, const QString &trigger);
} // namespace SettingsText

// The application's hot key as the settings show it: the way it reaches the application
// (the desktop's portal, a key grab on X11, or none) and the keys the system assigned,
// followed as the system changes them.
class HotKeyStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // A HotKeyBackend; none: the application has no hot key.
    Q_PROPERTY(QObject *hotKeys READ hotKeys WRITE setHotKeys NOTIFY hotKeysChanged)
    Q_PROPERTY(bool registered READ registered NOTIFY changed)
    Q_PROPERTY(QString trigger READ trigger NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)

public:
    explicit HotKeyStatus(QObject *parent = nullptr);

    QObject *hotKeys() const { return m_backend; }
    // For QML: anything but a HotKeyBackend counts as none.
    void setHotKeys(QObject *backend);
    // Follows `backend` (none: there is no hot key).
    void setBackend(HotKeyBackend *backend);

    HotKeyBackend::Way way() const;
    bool registered() const;
    QString trigger() const;
    QString text() const;

Q_SIGNALS:
    void hotKeysChanged();
    void changed();

private:
    QPointer<HotKeyBackend> m_backend;
};

} // namespace kalvoro::ui
