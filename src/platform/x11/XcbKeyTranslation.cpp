/*
 * Turns a Qt key combination into an X11 keysym and modifier mask, giving up when the key has no
 * entry in the key table.
 */
#include "XcbKeyTranslation.h"

#include "platform/HotKeyKeys.h"

#include <xcb/xproto.h>

namespace kalvoro::x11 {

std::optional<XcbCombination> translateHotKey(QKeyCombination keys)
{
    const std::optional<HotKeyKey> key = hotKeyKey(keys.key());
    if (!key)
        return std::nullopt;

    const Qt::KeyboardModifiers modifiers = keys.keyboardModifiers();
    // Each modifier adds its own bit: Ctrl+Alt gives 0x04 | 0x08 = 0x0c.
    quint16 mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return XcbCombination{key->keysym, mask};
}

} // namespace kalvoro::x11
