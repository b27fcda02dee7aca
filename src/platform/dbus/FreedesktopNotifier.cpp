#include "FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// Servers that forget to send NotificationClosed must not make the map grow for ever.
constexpr qsizetype mostRemembered = 64;

} // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, QString appName, QString desktopEntry, QObject *parent)
    : Notifier(parent), m_bus(std::move(bus)), m_appName(std::move(appName)), m_desktopEntry(std::move(desktopEntry))
{
    if (!m_bus.isConnected())
        return;
    // Connected through the well-known name: Qt follows its owner, so another program's
    // signals of the same name and shape are not taken for the server's.
    m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                  u"ActionInvoked"_s, this, SLOT(serverActionInvoked(uint, QString)));
    m_bus.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                  u"NotificationClosed"_s, this, SLOT(serverNotificationClosed(uint, uint)));
}

quint64 FreedesktopNotifier::notify(const DesktopNotification &notification)
{
    const quint64 key = m_nextKey++;
    if (!m_bus.isConnected())
        return key;

    QStringList actions;
    if (!notification.defaultAction.isEmpty())
        actions << u"default"_s << QString();
    for (const DesktopNotification::Action &action : notification.actions)
        actions << action.key << action.label;
    QVariantMap hints;
    if (!m_desktopEntry.isEmpty())
        hints.insert(u"desktop-entry"_s, m_desktopEntry);

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), u"Notify"_s);
    call << m_appName << uint(0) << m_desktopEntry << notification.summary << notification.body << actions << hints
         << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, defaultAction = notification.defaultAction](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError())
                    return; // no server, or it refused: nothing is shown
                if (m_shown.size() >= mostRemembered)
                    m_shown.erase(m_shown.begin());
                m_shown.insert(reply.value(), Shown{key, defaultAction});
            });
    return key;
}

void FreedesktopNotifier::serverActionInvoked(uint id, const QString &action)
{
    const auto found = m_shown.constFind(id);
    if (found == m_shown.cend())
        return; // another application's notification
    const Shown shown = *found;
    if (action != u"default"_s)
        Q_EMIT actionInvoked(shown.key, action);
    else if (!shown.defaultAction.isEmpty())
        Q_EMIT actionInvoked(shown.key, shown.defaultAction);
}

void FreedesktopNotifier::serverNotificationClosed(uint id, uint)
{
    const auto found = m_shown.constFind(id);
    if (found == m_shown.cend())
        return;
    m_shown.erase(found);
}

} // namespace kalvoro
