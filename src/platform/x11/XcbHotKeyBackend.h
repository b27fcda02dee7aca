#pragma once

#include "platform/HotKeyBackend.h"

#include <memory>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

namespace kalvoro {

// Global hot keys on an X11 display: passive key grabs on the root window over a connection
// of our own, read on the main thread. Independent of the Qt platform plugin, so it works when
// Qt draws offscreen too.
class XcbHotKeyBackend final : public HotKeyBackend
{
    Q_OBJECT
public:
    // Connects to $DISPLAY; empty when there is no X11 display to connect to.
    static std::unique_ptr<XcbHotKeyBackend> open();
    ~XcbHotKeyBackend() override;

    // Grabs the combination with every mix of Caps Lock and Num Lock, so the locks do not
    // matter. A combination another client already holds is left to it.
    void registerHotKey(QKeyCombination keys, quint32 id) override;
    bool isRegistered(quint32 id) const override;
    Way way() const override { return Way::X11Grab; }
    // "Ctrl+Alt+R" while the grab is held.
    QString trigger(quint32 id) const override;

    // False once the connection to the display broke; no more presses arrive then.
    bool isConnected() const;

private:
    struct Grab
    {
        quint8 keycode = 0;
        quint16 modifiers = 0; // without the lock modifiers
        quint32 id = 0;
        bool held = false; // the server took the plain combination
    };

    XcbHotKeyBackend(xcb_connection_t *connection, quint32 root);
    void grab(QKeyCombination keys, quint32 id);
    void readEvents();
    void drainLater();

    xcb_connection_t *m_connection;
    quint32 m_root;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<Grab> m_grabs;
    std::unordered_map<quint32, QString> m_labels; // by id, as people read the combination
    quint16 m_ignoredMask = 0;                     // Caps Lock and Num Lock as last looked up
    struct
    {
        quint8 keycode = 0;
        quint32 time = 0;
    } m_lastRelease; // the key release just before, to tell auto-repeat from a new press
};

} // namespace kalvoro
