#include "XcbHotKeyBackend.h"

#include "XcbKeyTranslation.h"
#include "platform/HotKeyKeys.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <cstdlib>

namespace kalvoro {

namespace {

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct KeySymbolsDeleter
{
    void operator()(xcb_key_symbols_t *symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// The modifier bit Num Lock sets, 0 when no key produces it.
quint16 numLockMask(xcb_connection_t *connection, xcb_key_symbols_t *symbols)
{
    const std::unique_ptr<xcb_keycode_t, FreeDeleter> numLockCodes(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock));
    if (!numLockCodes)
        return 0;
    const XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!mapping)
        return 0;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    // Eight rows (Shift, Lock, Control, Mod1 … Mod5) of `perModifier` key codes each.
    for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = codes[row * perModifier + i];
            if (code == XCB_NO_SYMBOL)
                continue;
            for (const xcb_keycode_t *numLock = numLockCodes.get(); *numLock != XCB_NO_SYMBOL; ++numLock) {
                if (*numLock == code)
                    return quint16(1u << row);
            }
        }
    }
    return 0;
}

// The core state bits that are modifiers (the rest are pointer buttons).
constexpr quint16 modifierBits = 0xff;

} // namespace

std::unique_ptr<XcbHotKeyBackend> XcbHotKeyBackend::open()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::unique_ptr<XcbHotKeyBackend>(new XcbHotKeyBackend(connection, screens.data->root));
}

XcbHotKeyBackend::XcbHotKeyBackend(xcb_connection_t *connection, quint32 root) : m_connection(connection), m_root(root)
{
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XcbHotKeyBackend::readEvents);
}

XcbHotKeyBackend::~XcbHotKeyBackend()
{
    m_notifier.reset();
    // Closing the connection releases every grab it made.
    xcb_disconnect(m_connection);
}

bool XcbHotKeyBackend::isConnected() const
{
    return xcb_connection_has_error(m_connection) == 0;
}

void XcbHotKeyBackend::registerHotKey(QKeyCombination keys, quint32 id)
{
    m_labels[id] = combinationLabel(keys).value_or(QString());
    grab(keys, id);
    Q_EMIT stateChanged();
}

QString XcbHotKeyBackend::trigger(quint32 id) const
{
    const auto label = m_labels.find(id);
    return isRegistered(id) && label != m_labels.end() ? label->second : QString();
}

void XcbHotKeyBackend::grab(QKeyCombination keys, quint32 id)
{
    const std::optional<x11::XcbCombination> combination = x11::translateHotKey(keys);
    if (!combination || !isConnected())
        return;

    // One copy of the keyboard map serves both look-ups (each copy is a round trip).
    const KeySymbols symbols(xcb_key_symbols_alloc(m_connection));
    if (!symbols)
        return;
    const quint16 numLock = numLockMask(m_connection, symbols.get());
    m_ignoredMask = quint16(XCB_MOD_MASK_LOCK | numLock);
    std::vector<quint16> lockMixes{0, XCB_MOD_MASK_LOCK};
    if (numLock != 0) {
        lockMixes.push_back(numLock);
        lockMixes.push_back(quint16(XCB_MOD_MASK_LOCK | numLock));
    }

    const std::unique_ptr<xcb_keycode_t, FreeDeleter> keycodes(
        xcb_key_symbols_get_keycode(symbols.get(), combination->keysym));
    // Waiting for the answers may have queued events the socket will not announce again.
    drainLater();
    if (!keycodes)
        return;

    for (const xcb_keycode_t *keycode = keycodes.get(); *keycode != XCB_NO_SYMBOL; ++keycode) {
        // Send every grab of this key first, then collect the answers: one round trip.
        std::vector<xcb_void_cookie_t> cookies;
        for (const quint16 lock : lockMixes) {
            cookies.push_back(xcb_grab_key_checked(m_connection, 0, m_root, quint16(combination->modifiers | lock),
                                                   *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
        bool held = false;
        for (std::size_t i = 0; i < cookies.size(); ++i) {
            // A refusal (BadAccess: another client grabbed it first) leaves that mix to its owner.
            const XcbReply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookies[i]));
            if (i == 0)
                held = !error;
        }
        m_grabs.push_back(Grab{*keycode, combination->modifiers, id, held});
    }
}

bool XcbHotKeyBackend::isRegistered(quint32 id) const
{
    for (const Grab &grab : m_grabs) {
        if (grab.id == id && grab.held)
            return true;
    }
    return false;
}

void XcbHotKeyBackend::drainLater()
{
    QMetaObject::invokeMethod(this, &XcbHotKeyBackend::readEvents, Qt::QueuedConnection);
}

void XcbHotKeyBackend::readEvents()
{
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
        const quint8 type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            const auto *release = reinterpret_cast<const xcb_key_release_event_t *>(event.get());
            m_lastRelease = {release->detail, release->time};
            continue;
        }
        if (type != XCB_KEY_PRESS)
            continue;
        const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event.get());
        // A held key repeats as a release and a press with the same time stamp: one press
        // toggles once, however long the keys stay down.
        const bool repeat = m_lastRelease.keycode == press->detail && m_lastRelease.time == press->time;
        m_lastRelease = {};
        if (repeat)
            continue;
        const quint16 state = press->state & modifierBits & quint16(~m_ignoredMask);
        // A later registration of the same key and modifiers wins, as its grab is the same one.
        for (auto grab = m_grabs.rbegin(); grab != m_grabs.rend(); ++grab) {
            if (grab->keycode == press->detail && grab->modifiers == state) {
                Q_EMIT pressed(grab->id);
                break;
            }
        }
    }
    if (!isConnected()) {
        // The display went away: the descriptor stays readable forever, so stop listening.
        m_notifier->setEnabled(false);
    }
}

} // namespace kalvoro
