#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>

namespace kalvoro {

// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). Calls are asynchronous; the server's ids are mapped to our keys
// when it answers, and only its own signals about our notifications are heeded.
class FreedesktopNotifier : public Notifier
{
    Q_OBJECT
public:
    static constexpr auto service = "org.freedesktop.Notifications";
    static constexpr auto path = "/org/freedesktop/Notifications";
    static constexpr auto interface = "org.freedesktop.Notifications";

    // `appName` and `desktopEntry` say whose notification it is (name, icon, grouping).
    FreedesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry, QObject *parent = nullptr);

    quint64 notify(const DesktopNotification &notification) override;

private Q_SLOTS:
    void serverActionInvoked(uint id, const QString &action);
    void serverNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QString m_appName;
    QString m_desktopEntry;
    quint64 m_nextKey = 1;
    struct Shown
    {
        quint64 key;
        QString defaultAction;
    };
    // The server's id of each notification still on screen.
    QHash<uint, Shown> m_shown;
};

} // namespace kalvoro
