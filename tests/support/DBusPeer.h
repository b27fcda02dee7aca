#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QObject>
#include <QString>
#include <QThread>

namespace kalvoro::test {

// Another program on the session bus, played by an object of the test: served from a thread
// and a bus connection of its own, so that the application's blocking calls to it really
// cross the bus instead of dead-locking on the test's thread.
class DBusPeer
{
public:
    DBusPeer(const QString &name, QObject &object, const QString &path, const QString &service,
             QDBusConnection::RegisterOptions options = QDBusConnection::ExportAllSlots)
        : m_name(name), m_service(service)
    {
        object.moveToThread(&m_thread);
        m_thread.start();
        m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name);
        // A virtual object answers every message to its path itself.
        if (auto *virtualObject = qobject_cast<QDBusVirtualObject *>(&object))
            m_connection.registerVirtualObject(path, virtualObject);
        else
            m_connection.registerObject(path, &object, options);
        m_connection.registerService(m_service);
    }
    ~DBusPeer()
    {
        m_connection.unregisterService(m_service);
        QDBusConnection::disconnectFromBus(m_name);
        m_thread.quit();
        m_thread.wait();
    }
    DBusPeer(const DBusPeer &) = delete;
    DBusPeer &operator=(const DBusPeer &) = delete;

    // The peer's own connection, for its signals and its calls to the application.
    QDBusConnection &connection() { return m_connection; }

private:
    QString m_name;
    QString m_service;
    QThread m_thread;
    QDBusConnection m_connection{QString()};
};

} // namespace kalvoro::test
