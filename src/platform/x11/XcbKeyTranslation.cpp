#include "XcbKeyTranslation.h"

#include "platform/HotKeyKeys.h"

#include <xcb/xproto.h>

namespace kalvoro::x11 {

std::optional<XcbCombination> translateHotKey(quint32 keyCode, quint32 modifiers)
{
    const std::optional<PositionKey> key = keyAtPosition(keyCode);
    if (!key)
        return std::nullopt;

    quint16 mask = 0;
    if (modifiers & commandModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & optionModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & shiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & controlModifier)
        mask |= XCB_MOD_MASK_4;
    return XcbCombination{key->keysym, mask};
}

} // namespace kalvoro::x11
