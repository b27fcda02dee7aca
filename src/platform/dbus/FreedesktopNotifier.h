#pragma once

#include "platform/Notifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>

#include <map>

namespace kalvoro {

// Notifications through the desktop's notification server (org.freedesktop.Notifications
// on the session bus). Calls are asynchronous; the server's ids are mapped to our keys
// when it answers, and only its own signals about our notifications are heeded. A Notify
// the server fails or refuses, or a bus without a server, is reported as `closed`.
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
    void close(quint64 notification) override;

private Q_SLOTS:
    void serverActionInvoked(uint id, const QString &action);
    void serverNotificationClosed(uint id, uint reason);

private:
    void notifyAnswered(quint64 key, bool shown, uint id);
    void closeOnServer(uint id);
    void forgetOldest();

    QDBusConnection m_bus;
    QString m_appName;
    QString m_desktopEntry;
    quint64 m_nextKey = 1;
    struct Shown
    {
        uint id = 0; // 0 while the server's answer is on its way
        QString defaultAction;
        bool persistent = false;
    };
    // Every notification not yet closed, by key: oldest first.
    std::map<quint64, Shown> m_shown;
    // The server's id of each notification on screen → its key.
    QHash<uint, quint64> m_keys;
};

} // namespace kalvoro
