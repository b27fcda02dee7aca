#pragma once

#include "platform/HotKeyBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QDBusServiceWatcher;

namespace kalvoro {

// How the desktop lists one hot key: a stable name and what pressing it does.
struct PortalShortcut
{
    quint32 id = 0;
    QString name;        // "toggle-recording"
    QString description; // "Начать или остановить запись"
};

// Global hot keys through the desktop's global-shortcuts portal (Wayland desktops offer no
// key grabs): one session, every registered hot key bound in it with its combination as the
// preferred trigger, which the desktop (or the user, in its dialog) may change. Everything is
// asynchronous; the way becomes None when the portal is missing, too old, refuses or goes
// away, so a FallbackHotKeyBackend can turn to another backend. Answers and signals count
// only from the portal's own connection.
class PortalHotKeyBackend final : public HotKeyBackend
{
    Q_OBJECT
public:
    // The names of the hot keys by id; an id without one gets a made-up name and no text.
    PortalHotKeyBackend(QDBusConnection bus, std::vector<PortalShortcut> names, QObject *parent = nullptr);
    ~PortalHotKeyBackend() override;

    void registerHotKey(QKeyCombination keys, quint32 id) override;
    // Once the desktop bound it.
    bool isRegistered(quint32 id) const override;
    // Portal until the portal fails, None after.
    Way way() const override;
    // The desktop's own description of the keys (its "trigger_description").
    QString trigger(quint32 id) const override;

    // The session's object path; empty until the portal created it.
    QString sessionHandle() const { return m_session; }

private Q_SLOTS:
    void requestAnswered(const QDBusMessage &message);
    void activated(const QDBusMessage &message);
    void shortcutsChanged(const QDBusMessage &message);
    void ownerChanged(const QString &service, const QString &oldOwner, const QString &newOwner);

private:
    struct Binding
    {
        quint32 id = 0;
        QString name;
        QString description;
        QString preferredTrigger; // empty: the desktop chooses
        bool bound = false;
        QString trigger;
    };
    using Answer = std::function<void(uint response, const QVariantMap &results)>;

    void probe();
    void createSession();
    void bind();
    // Calls a portal method whose result comes as the Response of a Request object. The
    // object's path is known before the call (the unique name and `token`), and the answer
    // is listened for there first: a quick portal may answer before the call returns.
    void request(QDBusMessage call, const QString &token, Answer answer);
    void listen(const QString &requestPath, Answer answer);
    void forget(const QString &requestPath);
    void takeShortcuts(const QVariant &list);
    void fail();
    bool fromPortal(const QDBusMessage &message) const;
    QString nextToken();

    QDBusConnection m_bus;
    std::vector<PortalShortcut> m_names;
    std::vector<Binding> m_bindings;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    QString m_owner;                      // the portal's unique name, from its first answer
    QString m_session;                    // the session's path
    std::map<QString, Answer> m_requests; // by Request object path
    bool m_failed = false;
    bool m_binding = false; // a BindShortcuts is under way
    bool m_rebind = false;  // and a hot key came after it started
    quint32 m_tokens = 0;
};

} // namespace kalvoro
