#pragma once

#include "platform/HotKeyKeys.h"

#include <QtGlobal>

#include <optional>

namespace kalvoro::x11 {

// An event-manager combination in X11 terms: the keysym of the key and the core modifier mask.
struct XcbCombination
{
    quint32 keysym = 0;
    quint16 modifiers = 0;

    friend bool operator==(const XcbCombination &, const XcbCombination &) = default;
};

// The key code of an ANSI keyboard position becomes the keysym printed on that key (lower case
// for letters); Command -> Control, Option -> Mod1 (Alt), Shift -> Shift, Control -> Mod4
// (Super). Other modifier bits (Caps Lock among them) are ignored. Empty for a key code with no
// X11 counterpart here.
std::optional<XcbCombination> translateHotKey(quint32 keyCode, quint32 modifiers);

} // namespace kalvoro::x11
