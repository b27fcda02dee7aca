#include "HotKeyKeys.h"

namespace kalvoro {

namespace {

struct Position
{
    quint32 keyCode;
    PositionKey key;
};

// Virtual key codes of the ANSI layout and the keys on them. Printable keys have their
// character as keysym; the rest are the keysyms of the miscellany block.
constexpr Position positions[] = {
    {0, {'a', "a", "A"}},
    {1, {'s', "s", "S"}},
    {2, {'d', "d", "D"}},
    {3, {'f', "f", "F"}},
    {4, {'h', "h", "H"}},
    {5, {'g', "g", "G"}},
    {6, {'z', "z", "Z"}},
    {7, {'x', "x", "X"}},
    {8, {'c', "c", "C"}},
    {9, {'v', "v", "V"}},
    {11, {'b', "b", "B"}},
    {12, {'q', "q", "Q"}},
    {13, {'w', "w", "W"}},
    {14, {'e', "e", "E"}},
    {15, {'r', "r", "R"}},
    {16, {'y', "y", "Y"}},
    {17, {'t', "t", "T"}},
    {18, {'1', "1", "1"}},
    {19, {'2', "2", "2"}},
    {20, {'3', "3", "3"}},
    {21, {'4', "4", "4"}},
    {22, {'6', "6", "6"}},
    {23, {'5', "5", "5"}},
    {24, {'=', "equal", "="}},
    {25, {'9', "9", "9"}},
    {26, {'7', "7", "7"}},
    {27, {'-', "minus", "-"}},
    {28, {'8', "8", "8"}},
    {29, {'0', "0", "0"}},
    {30, {']', "bracketright", "]"}},
    {31, {'o', "o", "O"}},
    {32, {'u', "u", "U"}},
    {33, {'[', "bracketleft", "["}},
    {34, {'i', "i", "I"}},
    {35, {'p', "p", "P"}},
    {36, {0xff0d, "Return", "Enter"}},
    {37, {'l', "l", "L"}},
    {38, {'j', "j", "J"}},
    {39, {'\'', "apostrophe", "'"}},
    {40, {'k', "k", "K"}},
    {41, {';', "semicolon", ";"}},
    {42, {'\\', "backslash", "\\"}},
    {43, {',', "comma", ","}},
    {44, {'/', "slash", "/"}},
    {45, {'n', "n", "N"}},
    {46, {'m', "m", "M"}},
    {47, {'.', "period", "."}},
    {48, {0xff09, "Tab", "Tab"}},
    {49, {' ', "space", "Space"}},
    {50, {'`', "grave", "`"}},
    {51, {0xff08, "BackSpace", "Backspace"}},
    {53, {0xff1b, "Escape", "Esc"}},
    {96, {0xffc2, "F5", "F5"}},
    {97, {0xffc3, "F6", "F6"}},
    {98, {0xffc4, "F7", "F7"}},
    {99, {0xffc0, "F3", "F3"}},
    {100, {0xffc5, "F8", "F8"}},
    {101, {0xffc6, "F9", "F9"}},
    {103, {0xffc8, "F11", "F11"}},
    {109, {0xffc7, "F10", "F10"}},
    {111, {0xffc9, "F12", "F12"}},
    {118, {0xffc1, "F4", "F4"}},
    {120, {0xffbf, "F2", "F2"}},
    {122, {0xffbe, "F1", "F1"}},
    {123, {0xff51, "Left", "Left"}},
    {124, {0xff53, "Right", "Right"}},
    {125, {0xff54, "Down", "Down"}},
    {126, {0xff52, "Up", "Up"}},
};

// The modifiers in the order both notations write them.
struct ModifierName
{
    quint32 bit;
    const char *portal;
    const char *label;
};
constexpr ModifierName modifierNames[] = {
    {commandModifier, "CTRL", "Ctrl"},
    {optionModifier, "ALT", "Alt"},
    {shiftModifier, "SHIFT", "Shift"},
    {controlModifier, "LOGO", "Super"},
};

std::optional<QString> joined(quint32 keyCode, quint32 modifiers, bool forPortal)
{
    const std::optional<PositionKey> key = keyAtPosition(keyCode);
    if (!key)
        return std::nullopt;
    QString text;
    for (const ModifierName &name : modifierNames) {
        if (modifiers & name.bit)
            text += QLatin1String(forPortal ? name.portal : name.label) + QLatin1Char('+');
    }
    return text + QLatin1String(forPortal ? key->keysymName : key->label);
}

} // namespace

std::optional<PositionKey> keyAtPosition(quint32 keyCode)
{
    for (const Position &position : positions) {
        if (position.keyCode == keyCode)
            return position.key;
    }
    return std::nullopt;
}

std::optional<QString> portalTrigger(quint32 keyCode, quint32 modifiers)
{
    return joined(keyCode, modifiers, true);
}

std::optional<QString> combinationLabel(quint32 keyCode, quint32 modifiers)
{
    return joined(keyCode, modifiers, false);
}

} // namespace kalvoro
