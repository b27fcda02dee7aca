#pragma once

#include "support/DBusPeer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QMutex>
#include <QVariantMap>

#include <memory>

namespace kalvoro::test {

// One element of a shortcut list, a(sa{sv}).
struct PortalShortcutEntry
{
    QString name;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry);

// How the played portal answers.
struct GlobalShortcutsScript
{
    bool hasInterface = true; // false: a portal without global shortcuts
    uint version = 2;
    uint sessionResponse = 0;                        // the Response code of CreateSession
    uint bindResponse = 0;                           // of BindShortcuts (1: the user cancelled)
    QString assigned = QStringLiteral("Ctrl+Alt+R"); // the trigger_description the desktop reports
};

// The desktop portal's global-shortcuts interface as a desktop offering it answers, on the
// private session bus under the portal's name: the version property, CreateSession and
// BindShortcuts answered through Request objects at the handle the caller's token names,
// with the Response sent before the method's own reply as a quick portal does; the
// Activated and ShortcutsChanged signals on demand.
class GlobalShortcutsPortal : public QDBusVirtualObject
{
    Q_OBJECT
public:
    using Script = GlobalShortcutsScript;

    GlobalShortcutsPortal() : GlobalShortcutsPortal(Script()) {}
    explicit GlobalShortcutsPortal(Script script);
    ~GlobalShortcutsPortal() override;

    // What the application asked for; empty until it did.
    QString session() const;
    int sessionCount() const;
    QList<PortalShortcutEntry> boundShortcuts() const;

    // Signals from the portal's connection.
    void activate(const QString &name);
    void changeTrigger(const QString &name, const QString &assigned);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    Script m_script;
    mutable QMutex m_mutex;
    QString m_session;
    int m_sessions = 0;
    QList<PortalShortcutEntry> m_bound;
    std::unique_ptr<DBusPeer> m_peer;
};

// Activated on `session` as anyone else on the bus could send it.
QDBusMessage activatedSignal(const QString &session, const QString &name);
// ShortcutsChanged on `session` with one shortcut and its trigger.
QDBusMessage shortcutsChangedSignal(const QString &session, const QString &name, const QString &assigned);

} // namespace kalvoro::test

Q_DECLARE_METATYPE(kalvoro::test::PortalShortcutEntry)
