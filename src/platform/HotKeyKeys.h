#pragma once

#include <QKeyCombination>
#include <QString>

#include <optional>

namespace kalvoro {

// A key as X11 and the desktop portals know it: its keysym (the X11 and xkbcommon number,
// lower case for letters), the keysym's name, and the name printed for people.
struct HotKeyKey
{
    quint32 keysym = 0;
    QString keysymName;
    QString label;
};

// Empty for a key that cannot be a hot key here.
std::optional<HotKeyKey> hotKeyKey(Qt::Key key);

// The combination in the shortcut-trigger syntax of the desktop portals ("CTRL+ALT+r"):
// Ctrl -> CTRL, Alt -> ALT, Shift -> SHIFT, Meta (the Super key) -> LOGO.
std::optional<QString> portalTrigger(QKeyCombination keys);

// The combination as people read it ("Ctrl+Alt+R").
std::optional<QString> combinationLabel(QKeyCombination keys);

} // namespace kalvoro
