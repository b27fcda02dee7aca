#pragma once

#include <QKeyCombination>
#include <QtGlobal>

#include <optional>

namespace kalvoro::x11 {

// A combination in X11 terms: the keysym of the key and the core modifier mask.
struct XcbCombination
{
    quint32 keysym = 0;
    quint16 modifiers = 0;

    friend bool operator==(const XcbCombination &, const XcbCombination &) = default;
};

// The key becomes its keysym (lower case for letters); Ctrl -> Control, Alt -> Mod1, Shift ->
// Shift, Meta -> Mod4 (Super). Other modifiers (the keypad flag among them) are ignored.
// Empty for a key with no keysym here.
std::optional<XcbCombination> translateHotKey(QKeyCombination keys);

} // namespace kalvoro::x11
