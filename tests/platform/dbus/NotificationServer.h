#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>

namespace kalvoro::test {

// A desktop notification server as org.freedesktop.Notifications describes one: Notify
// hands out ids from 1, CloseNotification closes, GetCapabilities and GetServerInformation
// answer. It shows nothing; it remembers every Notify call, and the test makes it send
// ActionInvoked and NotificationClosed as a user's click would. Served from a DBusPeer's
// thread, so its record is guarded.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    static constexpr auto path = "/org/freedesktop/Notifications";
    static constexpr auto interface = "org.freedesktop.Notifications";

    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    QList<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // The signals the server sends on its own connection (`bus`: the peer's).
    static void invokeAction(QDBusConnection &bus, uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus.send(signal);
    }
    static void close(QDBusConnection &bus, uint id, uint reason)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface),
                                                         QStringLiteral("NotificationClosed"));
        signal << id << reason;
        bus.send(signal);
    }

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        std::lock_guard lock(m_mutex);
        const uint id = replacesId != 0 ? replacesId : ++m_lastId;
        m_calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        return id;
    }

    void CloseNotification(uint) {}

    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Kalvoro tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }

private:
    mutable std::mutex m_mutex;
    QList<Call> m_calls;
    uint m_lastId = 0;
};

} // namespace kalvoro::test
