/*
 * Drives a chain of asynchronous D-Bus calls in which each step starts from the answer to the one
 * before: probe reads the interface version, createSession opens a session, bind sends the hot
 * keys. The last two get their result as a Response signal on a Request path, and m_requests maps
 * that path to the waiting callback. Hot keys registered early collect in m_bindings until
 * m_session is set. From then on takeShortcuts records what the portal bound, and Activated
 * signals are turned from shortcut names back into ids. m_failed is never reset.
 */
#include "PortalHotKeyBackend.h"

#include "platform/HotKeyKeys.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace kalvoro::portal {

// One element of the portal's shortcut lists, a(sa{sv}).
struct ShortcutEntry
{
    QString name;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.name << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.name >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace kalvoro::portal

Q_DECLARE_METATYPE(kalvoro::portal::ShortcutEntry)

namespace kalvoro {

namespace {

using portal::ShortcutEntry;

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString shortcutsInterface = u"org.freedesktop.portal.GlobalShortcuts"_s;
const QString requestInterface = u"org.freedesktop.portal.Request"_s;
const QString sessionInterface = u"org.freedesktop.portal.Session"_s;

// The first version with sessions, BindShortcuts and the Activated signal.
constexpr uint lowestVersion = 1;

// A value as QtDBus hands it over: plain, in a variant, or still marshalled.
template <typename T>
T unpacked(QVariant value)
{
    // A property arrives wrapped: version 2 comes as QDBusVariant(2), and the loop peels it,
    // however deep the nesting. Containers such as a(sa{sv}) come as a QDBusArgument and are
    // decoded below. A missing value ends as a default T, such as an empty list.
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<T>(value.value<QDBusArgument>());
    return value.value<T>();
}

QString pathOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// The unique name as an object path element: ":1.42" becomes "1_42".
QString senderElement(const QString &uniqueName)
{
    QString element = uniqueName.startsWith(u':') ? uniqueName.mid(1) : uniqueName;
    element.replace(u'.', u'_');
    return element;
}

} // namespace

PortalHotKeyBackend::PortalHotKeyBackend(QDBusConnection bus, std::vector<PortalShortcut> names, QObject *parent)
    : HotKeyBackend(parent), m_bus(std::move(bus)), m_names(std::move(names))
{
    // Both the entry and its list need registering before bind puts a QList<ShortcutEntry> into a
    // message; QtDBus cannot marshal a type it does not know.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
    if (!m_bus.isConnected()) {
        m_failed = true;
        return;
    }
    // Signals from anyone on these paths arrive here; fromPortal keeps only the portal's.
    m_bus.connect(QString(), portalPath, shortcutsInterface, u"Activated"_s, this, SLOT(activated(QDBusMessage)));
    m_bus.connect(QString(), portalPath, shortcutsInterface, u"ShortcutsChanged"_s, this,
                  SLOT(shortcutsChanged(QDBusMessage)));
    // A portal that goes away takes the session with it.
    m_watcher = std::make_unique<QDBusServiceWatcher>(portalService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this, &PortalHotKeyBackend::ownerChanged);
    probe();
}

PortalHotKeyBackend::~PortalHotKeyBackend()
{
    if (!m_session.isEmpty() && !m_failed && m_bus.isConnected())
        m_bus.send(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, u"Close"_s));
}

void PortalHotKeyBackend::probe()
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(portalService, portalPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << shortcutsInterface << u"version"_s;
    // The watcher is a child of this object, so destroying the backend also drops the callback
    // that captures `this`.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // No portal, or one without the interface.
        if (m_failed || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            fail();
            return;
        }
        bool ok = false;
        const uint version = unpacked<QVariant>(reply.arguments().constFirst()).toUInt(&ok);
        if (!ok || version < lowestVersion) {
            fail();
            return;
        }
        // The reply carries the unique name of the connection that answered, not the well-known
        // name it was sent to. fromPortal rejects everything until this is set.
        m_owner = reply.service();
        createSession();
    });
}

QString PortalHotKeyBackend::nextToken()
{
    // The counter keeps the tokens of one backend apart, and the random part makes a clash with
    // another user of the connection unlikely. Only letters, digits and underscores occur, because
    // the token becomes an element of an object path.
    return u"kalvoro_%1_%2"_s.arg(++m_tokens).arg(QRandomGenerator::global()->bounded(1u << 30));
}

void PortalHotKeyBackend::createSession()
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, u"CreateSession"_s);
    const QString token = nextToken();
    const QString sessionToken = nextToken();
    call << QVariantMap{{u"handle_token"_s, token}, {u"session_handle_token"_s, sessionToken}};
    request(call, token, [this, sessionToken](uint response, const QVariantMap &results) {
        if (response != 0) {
            fail();
            return;
        }
        m_session = pathOf(results.value(u"session_handle"_s));
        // Without a handle in the results the path is built from what the portal was given: sender
        // :1.42 and token kalvoro_2_77 end in session/1_42/kalvoro_2_77.
        if (m_session.isEmpty()) {
            m_session = u"/org/freedesktop/portal/desktop/session/%1/%2"_s.arg(senderElement(m_bus.baseService()),
                                                                               sessionToken);
        }
        if (!m_bindings.empty())
            bind();
    });
}

void PortalHotKeyBackend::registerHotKey(QKeyCombination keys, quint32 id)
{
    Binding binding;
    binding.id = id;
    binding.name = u"hotkey-%1"_s.arg(id);
    // Id 7 without an entry in m_names keeps the name hotkey-7 and an empty description. The name
    // is what later ties the portal's lists and signals back to the id.
    for (const PortalShortcut &name : m_names) {
        if (name.id == id) {
            binding.name = name.name;
            binding.description = name.description;
        }
    }
    binding.preferredTrigger = portalTrigger(keys).value_or(QString());
    // A later hot key with the same id replaces the earlier one.
    std::erase_if(m_bindings, [id](const Binding &b) { return b.id == id; });
    m_bindings.push_back(binding);
    if (m_failed || m_session.isEmpty())
        return; // bound once the session exists
    bind();
}

void PortalHotKeyBackend::bind()
{
    // One BindShortcuts runs at a time. Hot keys added meanwhile only set the flag, so three
    // additions during a call cost one extra call with the full list, not three.
    if (m_binding) {
        m_rebind = true;
        return;
    }
    m_binding = true;
    m_rebind = false;
    QList<ShortcutEntry> shortcuts;
    for (const Binding &binding : m_bindings) {
        QVariantMap properties{{u"description"_s, binding.description}};
        if (!binding.preferredTrigger.isEmpty())
            properties.insert(u"preferred_trigger"_s, binding.preferredTrigger);
        shortcuts.append({binding.name, properties});
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, u"BindShortcuts"_s);
    const QString token = nextToken();
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
         << QVariantMap{{u"handle_token"_s, token}};
    request(call, token, [this](uint response, const QVariantMap &results) {
        // Cleared before anything else, or the bind() below would see a call under way and only
        // set m_rebind again.
        m_binding = false;
        // 1: the user cancelled the desktop's dialog; 2: another failure.
        if (response != 0) {
            fail();
            return;
        }
        takeShortcuts(results.value(u"shortcuts"_s));
        if (m_rebind)
            bind();
    });
}

void PortalHotKeyBackend::request(QDBusMessage call, const QString &token, Answer answer)
{
    const QString predicted =
        u"/org/freedesktop/portal/desktop/request/%1/%2"_s.arg(senderElement(m_bus.baseService()), token);
    listen(predicted, std::move(answer));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, predicted] {
        watcher->deleteLater();
        // The method's own reply carries only the Request's path, not the result, and it can come
        // before or after the Response. An error here means that no Response will follow, so the
        // wait ends in a failure.
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            forget(predicted);
            fail();
            return;
        }
        // An old portal may put the Request elsewhere; the answer is then awaited there.
        const QString handle = pathOf(reply.arguments().constFirst());
        // No entry under the predicted path means that the request is already settled, and there
        // is no callback left to move.
        const auto pending = m_requests.find(predicted);
        if (handle.isEmpty() || handle == predicted || pending == m_requests.end())
            return;
        Answer moved = std::move(pending->second);
        forget(predicted);
        listen(handle, std::move(moved));
    });
}

void PortalHotKeyBackend::listen(const QString &requestPath, Answer answer)
{
    m_requests[requestPath] = std::move(answer);
    m_bus.connect(QString(), requestPath, requestInterface, u"Response"_s, this, SLOT(requestAnswered(QDBusMessage)));
}

void PortalHotKeyBackend::forget(const QString &requestPath)
{
    if (m_requests.erase(requestPath) > 0)
        m_bus.disconnect(QString(), requestPath, requestInterface, u"Response"_s, this,
                         SLOT(requestAnswered(QDBusMessage)));
}

void PortalHotKeyBackend::requestAnswered(const QDBusMessage &message)
{
    if (!fromPortal(message) || message.arguments().size() < 2)
        return;
    const auto found = m_requests.find(message.path());
    if (found == m_requests.end())
        return;
    // Moved out and forgotten before it runs: a second Response finds nothing, and the callback
    // can start a request of its own, as createSession's does through bind, without touching the
    // entry being handled.
    const Answer answer = std::move(found->second);
    forget(message.path());
    bool ok = false;
    const uint response = message.arguments().at(0).toUInt(&ok);
    answer(ok ? response : 2, unpacked<QVariantMap>(message.arguments().at(1)));
}

void PortalHotKeyBackend::takeShortcuts(const QVariant &list)
{
    const QList<ShortcutEntry> entries = unpacked<QList<ShortcutEntry>>(list);
    for (Binding &binding : m_bindings) {
        // Each list replaces the earlier state. If it names only A while A and B are registered, B
        // loses its bound flag and its trigger; a missing list unbinds everything.
        binding.bound = false;
        binding.trigger.clear();
        for (const ShortcutEntry &entry : entries) {
            if (entry.name == binding.name) {
                binding.bound = true;
                binding.trigger = unpacked<QString>(entry.properties.value(u"trigger_description"_s));
            }
        }
    }
    Q_EMIT stateChanged();
}

void PortalHotKeyBackend::activated(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // Signals for other sessions can arrive on the same path, so the session handle in the first
    // argument decides whether this one counts.
    if (!fromPortal(message) || arguments.size() < 2 || m_session.isEmpty() || pathOf(arguments.at(0)) != m_session)
        return;
    const QString name = arguments.at(1).toString();
    for (const Binding &binding : m_bindings) {
        if (binding.name == name) {
            // The loop ends right after the signal, because a receiver may register a hot key and
            // so change m_bindings, which would invalidate the iteration.
            Q_EMIT pressed(binding.id);
            return;
        }
    }
}

void PortalHotKeyBackend::shortcutsChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (!fromPortal(message) || arguments.size() < 2 || m_session.isEmpty() || pathOf(arguments.at(0)) != m_session)
        return;
    takeShortcuts(arguments.at(1));
}

void PortalHotKeyBackend::ownerChanged(const QString &, const QString &oldOwner, const QString &)
{
    // m_owner is empty until the version answer, so a portal that the bus starts for that very
    // call does not count as lost. Later, losing the known owner is a failure even if a new one
    // takes over at once.
    if (!m_owner.isEmpty() && oldOwner == m_owner)
        fail();
}

bool PortalHotKeyBackend::fromPortal(const QDBusMessage &message) const
{
    // The bus stamps each message with its sender's unique name, so the comparison is with m_owner
    // and not with portalService.
    return !m_failed && !m_owner.isEmpty() && message.service() == m_owner;
}

void PortalHotKeyBackend::fail()
{
    // The first failure wins: a later one, such as a lost owner after a refusal, emits no further
    // stateChanged.
    if (m_failed)
        return;
    m_failed = true;
    while (!m_requests.empty())
        forget(m_requests.begin()->first);
    for (Binding &binding : m_bindings) {
        binding.bound = false;
        binding.trigger.clear();
    }
    Q_EMIT stateChanged();
}

bool PortalHotKeyBackend::isRegistered(quint32 id) const
{
    for (const Binding &binding : m_bindings) {
        if (binding.id == id)
            return !m_failed && binding.bound;
    }
    return false;
}

HotKeyBackend::Way PortalHotKeyBackend::way() const
{
    return m_failed ? Way::None : Way::Portal;
}

QString PortalHotKeyBackend::trigger(quint32 id) const
{
    for (const Binding &binding : m_bindings) {
        if (binding.id == id)
            return isRegistered(id) ? binding.trigger : QString();
    }
    return QString();
}

} // namespace kalvoro
