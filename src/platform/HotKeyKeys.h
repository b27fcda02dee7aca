#pragma once

#include <QString>

#include <optional>

namespace kalvoro {

// Event-manager modifier bits.
inline constexpr quint32 commandModifier = 256;
inline constexpr quint32 shiftModifier = 512;
inline constexpr quint32 optionModifier = 2048;
inline constexpr quint32 controlModifier = 4096;

// The key on an ANSI keyboard position: its keysym (the X11 and xkbcommon number, lower case
// for letters), the keysym's name, and the name printed for people.
struct PositionKey
{
    quint32 keysym = 0;
    const char *keysymName = nullptr;
    const char *label = nullptr;
};

// Empty for a key code with no counterpart here.
std::optional<PositionKey> keyAtPosition(quint32 keyCode);

// The combination in the shortcut-trigger syntax of the desktop portals ("CTRL+ALT+r"):
// Command -> CTRL, Option -> ALT, Shift -> SHIFT, Control -> LOGO.
std::optional<QString> portalTrigger(quint32 keyCode, quint32 modifiers);

// The combination as people read it ("Ctrl+Alt+R").
std::optional<QString> combinationLabel(quint32 keyCode, quint32 modifiers);

} // namespace kalvoro
