#include "FreedesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// Servers that forget to send NotificationClosed must not make the map grow for ever.
constexpr size_t mostRemembered = 64;

// The body may be read as markup by the server (links, images, styles); the text is the
// application's or the service's plain text, so the three characters markup gives a meaning
// are written as their entities.
QString escapedBody(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;"_s;
        else if (c == u'<')
            out += u"&lt;"_s;
        else if (c == u'>')
            out += u"&gt;"_s;
        else
            out += c;
    }
    return out;
}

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
    m_shown.emplace(key, Shown{0, notification.defaultAction, notification.persistent});
    if (!m_bus.isConnected()) {
        // Reported after this returns, as a server's refusal would be.
        QMetaObject::invokeMethod(
            this, [this, key] { notifyAnswered(key, false, 0); }, Qt::QueuedConnection);
        return key;
    }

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
    // Expiry 0 keeps it until it is closed; -1 leaves the time to the server.
    call << m_appName << uint(0) << m_desktopEntry << notification.summary << escapedBody(notification.body) << actions
         << hints << int(notification.persistent ? 0 : -1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        const QDBusPendingReply<uint> reply = *done;
        // An id of 0 is no notification the server could ever close or report.
        const bool shown = !reply.isError() && reply.value() != 0;
        notifyAnswered(key, shown, shown ? reply.value() : 0);
    });
    return key;
}

void FreedesktopNotifier::notifyAnswered(quint64 key, bool shown, uint id)
{
    const auto found = m_shown.find(key);
    if (found == m_shown.end()) {
        // Closed while on its way: it goes as soon as it is there.
        if (shown)
            closeOnServer(id);
        return;
    }
    if (!shown) {
        m_shown.erase(found);
        Q_EMIT closed(key);
        return;
    }
    // A server that reuses an id has closed what had it, whether it said so or not.
    const quint64 replaced = m_keys.value(id, 0);
    if (replaced != 0)
        m_shown.erase(replaced);
    found->second.id = id;
    m_keys.insert(id, key);
    forgetOldest();
    if (replaced != 0)
        Q_EMIT closed(replaced);
}

void FreedesktopNotifier::forgetOldest()
{
    if (m_shown.size() <= mostRemembered)
        return;
    // The oldest that would have timed out anyway; a question waiting for its answer stays.
    for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
        if (it->second.id != 0 && !it->second.persistent) {
            m_keys.remove(it->second.id);
            m_shown.erase(it);
            return;
        }
    }
}

void FreedesktopNotifier::close(quint64 notification)
{
    const auto found = m_shown.find(notification);
    if (found == m_shown.end())
        return;
    const uint id = found->second.id;
    m_shown.erase(found);
    if (id != 0) {
        m_keys.remove(id);
        closeOnServer(id);
    }
}

void FreedesktopNotifier::closeOnServer(uint id)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), u"CloseNotification"_s);
    call << id;
    // The answer does not matter: an error only says it had gone already.
    m_bus.asyncCall(call);
}

void FreedesktopNotifier::serverActionInvoked(uint id, const QString &action)
{
    const auto key = m_keys.constFind(id);
    if (key == m_keys.cend())
        return; // another application's notification
    const quint64 notification = *key;
    const QString defaultAction = m_shown.at(notification).defaultAction;
    if (action != u"default"_s)
        Q_EMIT actionInvoked(notification, action);
    else if (!defaultAction.isEmpty())
        Q_EMIT actionInvoked(notification, defaultAction);
}

void FreedesktopNotifier::serverNotificationClosed(uint id, uint)
{
    // Whatever the reason (expired, dismissed, closed by a call, undefined): it is gone.
    const auto key = m_keys.constFind(id);
    if (key == m_keys.cend())
        return;
    const quint64 notification = *key;
    m_keys.erase(key);
    m_shown.erase(notification);
    Q_EMIT closed(notification);
}

} // namespace kalvoro
