#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <functional>
#include <unordered_map>

namespace kalvoro {

// The actions of the hot keys made on one backend, by hot-key id. The backend owns it, so a
// process with one backend has one table and nothing lives in a global.
struct HotKeyActions
{
    std::unordered_map<quint32, std::function<void()>> byID;
    bool installed = false; // `pressed` is connected to the table
};

// A system-wide key combination source. Combinations are Qt's (Ctrl, Alt, Shift, Meta for the
// Super key, and a key); each backend names them in its own system's terms.
class HotKeyBackend : public QObject
{
    Q_OBJECT
public:
    // How combinations reach the application.
    enum class Way {
        None,    // no way at all: the user binds `kalvoro --toggle` in the desktop's settings
        X11Grab, // key grabs on the X11 root window
        Portal,  // the desktop's global-shortcuts portal, which may change the combination
    };
    Q_ENUM(Way)

    using QObject::QObject;

    // Never fails: a combination the system refuses (another program holds it) simply never
    // fires.
    virtual void registerHotKey(QKeyCombination keys, quint32 id) = 0;
    // Whether the system took the combination registered under `id`.
    virtual bool isRegistered(quint32 id) const = 0;
    virtual Way way() const = 0;
    // The keys that fire `id` as the system names them ("Ctrl+Alt+R"); empty while the system
    // has not taken it or assigned no keys.
    virtual QString trigger(quint32 id) const = 0;

    HotKeyActions &actions() { return m_actions; }

Q_SIGNALS:
    // On the main thread, once per press.
    void pressed(quint32 id);
    // The way, a registration or a trigger changed.
    void stateChanged();

private:
    HotKeyActions m_actions;
};

} // namespace kalvoro
