#pragma once

#include "support/DBusPeer.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <vector>

namespace kalvoro::test {

// A desktop notification server as org.freedesktop.Notifications defines one: Notify
// answers a fresh id from 1 (or the id it replaces), CloseNotification closes with reason 3
// and answers an empty error for an id that is not shown, GetCapabilities and
// GetServerInformation answer. It shows nothing; every call is written down for the test,
// which makes it send ActionInvoked and NotificationClosed as a user's doing would. Served
// from a DBusPeer's thread, so its record is guarded.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        uint id = 0;
        QString appName;
        uint replacesID = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = -1;
        bool open = true;
    };

    std::vector<Shown> shown() const
    {
        QMutexLocker locker(&m_mutex);
        return m_shown;
    }
    std::vector<uint> closeCalls() const
    {
        QMutexLocker locker(&m_mutex);
        return m_closeCalls;
    }
    // Emits the server's signals through `bus`, the server's own connection.
    void setBus(const QDBusConnection &bus) { m_bus = bus; }
    // Notify fails from now on, as a broken server's would.
    void refuse() { m_refusing = true; }

    // The user's doing on a shown notification.
    void invoke(uint id, const QString &key) { m_bus.send(actionInvoked(id, key)); }
    void closeByUser(uint id) { close(id, dismissed); }
    void expire(uint id) { close(id, expired); }
    // Closed for `reason`, as the server would on its own.
    void close(uint id, uint reason)
    {
        {
            QMutexLocker locker(&m_mutex);
            for (Shown &shown : m_shown)
                if (shown.id == id)
                    shown.open = false;
        }
        m_bus.send(notificationClosed(id, reason));
    }

    // The reasons NotificationClosed gives.
    static constexpr uint expired = 1;
    static constexpr uint dismissed = 2;
    static constexpr uint closedByCall = 3;
    static constexpr uint undefined = 4;

    // The server's signals as messages, also for another program to send in its name.
    static QDBusMessage actionInvoked(uint id, const QString &key)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), interfaceName(), QStringLiteral("ActionInvoked"));
        signal << id << key;
        return signal;
    }
    static QDBusMessage notificationClosed(uint id, uint reason)
    {
        QDBusMessage signal = QDBusMessage::createSignal(path(), interfaceName(), QStringLiteral("NotificationClosed"));
        signal << id << reason;
        return signal;
    }

    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }
    static QString interfaceName() { return QStringLiteral("org.freedesktop.Notifications"); }

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Kalvoro tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }

    uint Notify(const QString &appName, uint replacesID, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout,
                const QDBusMessage &message)
    {
        if (m_refusing) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("refused")));
            return 0;
        }
        QMutexLocker locker(&m_mutex);
        const uint id = replacesID ? replacesID : ++m_lastID;
        m_shown.push_back({id, appName, replacesID, appIcon, summary, body, actions, hints, expireTimeout, true});
        return id;
    }

    void CloseNotification(uint id, const QDBusMessage &message)
    {
        bool open = false;
        {
            QMutexLocker locker(&m_mutex);
            m_closeCalls.push_back(id);
            for (Shown &shown : m_shown)
                if (shown.id == id && shown.open)
                    open = true;
        }
        if (!open) {
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::Failed, QString()));
            return;
        }
        close(id, closedByCall);
    }

private:
    mutable QMutex m_mutex;
    std::vector<Shown> m_shown;
    std::vector<uint> m_closeCalls;
    uint m_lastID = 0;
    std::atomic<bool> m_refusing{false};
    QDBusConnection m_bus{QString()};
};

// The stand-in, served on the session bus under the notification service's name for as
// long as it lives.
class NotificationServer
{
public:
    NotificationServer() { service.setBus(peer.connection()); }
    NotificationServer(const NotificationServer &) = delete;
    NotificationServer &operator=(const NotificationServer &) = delete;

    // Waits until the server holds at least `n` notifications, then until the answer with
    // the last one's id has reached the caller too; returns the n-th (an empty one on timeout).
    NotificationService::Shown waitShown(size_t n)
    {
        if (!waitUntil([&] { return service.shown().size() >= n; }))
            return {};
        // The reply with the id travels behind the server's record of the call.
        spin(std::chrono::milliseconds(100));
        return service.shown().at(n - 1);
    }

    NotificationService service;
    DBusPeer peer{QStringLiteral("notifications"), service, NotificationService::path(),
                  QStringLiteral("org.freedesktop.Notifications")};
};

} // namespace kalvoro::test
