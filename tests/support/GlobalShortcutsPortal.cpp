/*
 * Plays the portal's side of the conversation: calls arrive on the peer's thread in handleMessage,
 * which answers them from the script and records the session and the shortcuts asked for. The
 * test's thread reads those records and sends signals through the same peer, so the mutex guards
 * the records; the script is not written after construction and is read without it. CreateSession
 * has to come before activate or changeTrigger, whose signals carry the recorded session.
 */
#include "GlobalShortcutsPortal.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMutexLocker>

using namespace Qt::StringLiterals;

namespace kalvoro::test {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString shortcutsInterface = u"org.freedesktop.portal.GlobalShortcuts"_s;

// Turns a unique bus name into the path element that portal handles use: ":1.42" becomes "1_42".
QString senderElement(QString uniqueName)
{
    if (uniqueName.startsWith(u':'))
        uniqueName.remove(0, 1);
    return uniqueName.replace(u'.', u'_');
}

// A map can arrive still marshalled as a QDBusArgument, which toMap() would turn into an empty
// map.
QVariantMap mapOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

} // namespace

// Must write the fields in the order operator>> reads them. Qt also runs this operator to derive
// the D-Bus signature when the type is registered.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.name << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.name >> entry.properties;
    argument.endStructure();
    return argument;
}

QDBusMessage activatedSignal(const QString &session, const QString &name)
{
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, u"Activated"_s);
    // The wrappers fix the wire types: the session goes as an object path and the number as a
    // 64-bit unsigned, where a bare literal would go as an int.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << name << QVariant::fromValue(quint64(1234))
           << QVariantMap();
    return signal;
}

QDBusMessage shortcutsChangedSignal(const QString &session, const QString &name, const QString &assigned)
{
    const QList<PortalShortcutEntry> shortcuts{{name, {{u"trigger_description"_s, assigned}}}};
    QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, u"ShortcutsChanged"_s);
    // Marshalling the list needs its type registered, which the GlobalShortcutsPortal constructor
    // does.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts);
    return signal;
}

GlobalShortcutsPortal::GlobalShortcutsPortal(Script script) : m_script(std::move(script))
{
    // Registered before the peer exists, because calls can arrive as soon as it is on the bus.
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    m_peer = std::make_unique<DBusPeer>(u"global-shortcuts-portal"_s, *this, portalPath, portalService);
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    // Leaves the bus and joins the peer's thread first, so no handleMessage runs while the object
    // is being destroyed.
    m_peer.reset();
}

QString GlobalShortcutsPortal::session() const
{
    const QMutexLocker lock(&m_mutex);
    return m_session;
}

int GlobalShortcutsPortal::sessionCount() const
{
    const QMutexLocker lock(&m_mutex);
    return m_sessions;
}

// Gives the latest list as the application sent it, not the list answered to it.
QList<PortalShortcutEntry> GlobalShortcutsPortal::boundShortcuts() const
{
    const QMutexLocker lock(&m_mutex);
    return m_bound;
}

// Wait until session() is filled: an empty string is not a valid object path.
void GlobalShortcutsPortal::activate(const QString &name)
{
    m_peer->connection().send(activatedSignal(session(), name));
}

void GlobalShortcutsPortal::changeTrigger(const QString &name, const QString &assigned)
{
    m_peer->connection().send(shortcutsChangedSignal(session(), name, assigned));
}

QString GlobalShortcutsPortal::introspect(const QString &) const
{
    return QString();
}

// Every path sends a reply and returns true, which tells Qt the message is dealt with.
bool GlobalShortcutsPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QList<QVariant> arguments = message.arguments();
    if (message.interface() == u"org.freedesktop.DBus.Properties" && message.member() == u"Get") {
        // value() yields an invalid variant for a missing argument, so a short call ends in the
        // error reply too.
        if (!m_script.hasInterface || arguments.value(0).toString() != shortcutsInterface ||
            arguments.value(1).toString() != u"version") {
            connection.send(
                message.createErrorReply(u"org.freedesktop.DBus.Error.InvalidArgs"_s, u"No such property"_s));
        } else {
            // Get returns a D-Bus variant, hence the QDBusVariant around the number.
            connection.send(
                message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(m_script.version)))));
        }
        return true;
    }
    if (message.interface() != shortcutsInterface || !m_script.hasInterface) {
        connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.UnknownMethod"_s, u"No such method"_s));
        return true;
    }

    const QString sender = senderElement(message.service());
    QVariantMap options;
    uint response = 2;
    QVariantMap results;
    if (message.member() == u"CreateSession" && arguments.size() == 1) {
        options = mapOf(arguments.at(0));
        // Sender ":1.42" with token "abc" gives a path ending in "session/1_42/abc".
        const QString session = u"/org/freedesktop/portal/desktop/session/%1/%2"_s.arg(
            sender, options.value(u"session_handle_token"_s).toString());
        {
            // Recorded before the answer is sent, so a caller that has its Response finds
            // session() filled. This happens even when the script reports a failure.
            const QMutexLocker lock(&m_mutex);
            m_session = session;
            ++m_sessions;
        }
        response = m_script.sessionResponse;
        results.insert(u"session_handle"_s, session);
    } else if (message.member() == u"BindShortcuts" && arguments.size() == 4) {
        const QList<PortalShortcutEntry> asked = qdbus_cast<QList<PortalShortcutEntry>>(arguments.at(1));
        options = mapOf(arguments.at(3));
        QList<PortalShortcutEntry> bound;
        for (const PortalShortcutEntry &entry : asked) {
            // Each shortcut asked for comes back with its description and the same scripted
            // trigger; its other properties are dropped.
            bound.append({entry.name,
                          {{u"description"_s, entry.properties.value(u"description"_s)},
                           {u"trigger_description"_s, m_script.assigned}}});
        }
        {
            const QMutexLocker lock(&m_mutex);
            m_bound = asked;
        }
        response = m_script.bindResponse;
        results.insert(u"shortcuts"_s, QVariant::fromValue(bound));
    } else {
        connection.send(message.createErrorReply(u"org.freedesktop.DBus.Error.InvalidArgs"_s, u"Bad call"_s));
        return true;
    }

    const QString handle =
        u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(sender, options.value(u"handle_token"_s).toString());
    // The answer first, then the reply that names the Request: the caller must already
    // listen on the path its token predicts.
    QDBusMessage answer = QDBusMessage::createSignal(handle, u"org.freedesktop.portal.Request"_s, u"Response"_s);
    answer << response << results;
    connection.send(answer);
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    return true;
}

} // namespace kalvoro::test
