/*
 * Translates Qt key combinations into X11 keysyms, portal trigger strings and labels for people.
 * One key lookup serves both notations, which differ only in the names they pick for the key and
 * its modifiers. A key without an entry gives no result in either notation, so callers must be
 * ready for an empty optional.
 */
#include "HotKeyKeys.h"

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

struct NamedKey
{
    Qt::Key key;
    quint32 keysym;
    const char *keysymName;
    const char *label;
};

// Keys whose keysym name or label is not their character. Printable keys have their
// character as keysym; the rest are the keysyms of the miscellany block.
constexpr NamedKey namedKeys[] = {
    {Qt::Key_Equal, '=', "equal", "="},
    {Qt::Key_Minus, '-', "minus", "-"},
    {Qt::Key_BracketRight, ']', "bracketright", "]"},
    {Qt::Key_BracketLeft, '[', "bracketleft", "["},
    {Qt::Key_Apostrophe, '\'', "apostrophe", "'"},
    {Qt::Key_Semicolon, ';', "semicolon", ";"},
    {Qt::Key_Backslash, '\\', "backslash", "\\"},
    {Qt::Key_Comma, ',', "comma", ","},
    {Qt::Key_Slash, '/', "slash", "/"},
    {Qt::Key_Period, '.', "period", "."},
    {Qt::Key_QuoteLeft, '`', "grave", "`"},
    {Qt::Key_Space, ' ', "space", "Space"},
    {Qt::Key_Return, 0xff0d, "Return", "Enter"},
    {Qt::Key_Tab, 0xff09, "Tab", "Tab"},
    {Qt::Key_Backspace, 0xff08, "BackSpace", "Backspace"},
    {Qt::Key_Escape, 0xff1b, "Escape", "Esc"},
    {Qt::Key_Left, 0xff51, "Left", "Left"},
    {Qt::Key_Up, 0xff52, "Up", "Up"},
    {Qt::Key_Right, 0xff53, "Right", "Right"},
    {Qt::Key_Down, 0xff54, "Down", "Down"},
};

// The modifiers in the order both notations write them.
struct ModifierName
{
    Qt::KeyboardModifier modifier;
    const char *portal;
    const char *label;
};
constexpr ModifierName modifierNames[] = {
    {Qt::ControlModifier, "CTRL", "Ctrl"},
    {Qt::AltModifier, "ALT", "Alt"},
    {Qt::ShiftModifier, "SHIFT", "Shift"},
    {Qt::MetaModifier, "LOGO", "Super"},
};

// Ctrl+Alt+R gives "CTRL+ALT+r" for the portal and "Ctrl+Alt+R" as a label. Modifiers come out in
// table order, and those not in the table, such as the keypad flag, are left out.
std::optional<QString> joined(QKeyCombination keys, bool forPortal)
{
    const std::optional<HotKeyKey> key = hotKeyKey(keys.key());
    if (!key)
        return std::nullopt;
    QString text;
    for (const ModifierName &name : modifierNames) {
        if (keys.keyboardModifiers().testFlag(name.modifier))
            text += QLatin1String(forPortal ? name.portal : name.label) + u'+';
    }
    return text + (forPortal ? key->keysymName : key->label);
}

} // namespace

std::optional<HotKeyKey> hotKeyKey(Qt::Key key)
{
    // Qt's letter keys have the values of the upper-case ASCII letters, so the cast is enough:
    // Key_R is 82, and 82 - 65 + 97 gives 114, the keysym of "r".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char upper = char(key);
        const char lower = char(upper - 'A' + 'a');
        return HotKeyKey{quint32(lower), QString(QLatin1Char(lower)), QString(QLatin1Char(upper))};
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const QString digit = QString(QLatin1Char(char(key)));
        return HotKeyKey{quint32(key), digit, digit};
    }
    // The keysyms of the function keys are consecutive from F1 at 0xffbe, so F5 gives n = 5 and
    // 0xffc2. F13 and above are not accepted.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        const int n = key - Qt::Key_F1 + 1;
        return HotKeyKey{quint32(0xffbe + n - 1), u"F%1"_s.arg(n), u"F%1"_s.arg(n)};
    }
    for (const NamedKey &named : namedKeys) {
        if (named.key == key)
            return HotKeyKey{named.keysym, QLatin1String(named.keysymName), QString::fromUtf8(named.label)};
    }
    return std::nullopt;
}

std::optional<QString> portalTrigger(QKeyCombination keys)
{
    return joined(keys, true);
}

std::optional<QString> combinationLabel(QKeyCombination keys)
{
    return joined(keys, false);
}

} // namespace kalvoro
