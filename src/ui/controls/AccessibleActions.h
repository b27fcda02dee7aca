#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace kalvoro::ui {

// What an assistive technology's actions (Press, Toggle, Increase, Decrease: AT-SPI's DoAction,
// voice control, UI automation) do to the application's controls.
//
// Qt 6.4's Quick Controls list these actions but only perform them when QML connects the item's
// `Accessible` signals: the button's own click code is private and nothing reaches `clicked`.
// Rather than a handler on every button of every screen, install() puts an accessibility
// factory in front of Qt's. It answers no query itself; for each button, combo box and slider
// it connects those signals, once, to what a click or an arrow key does. A control whose QML
// already handles a signal keeps its own handler.
class AccessibleActions
{
public:
    // Safe to call more than once; the first call installs the factory.
    static void install();

    // A click's effect: a checkable button changes its state (a checked exclusive one stays
    // checked), then `toggled` and `clicked`; a button with an action triggers it; a combo box
    // takes the focus and opens or closes its list. False, doing nothing, when the control is
    // disabled or hidden.
    static bool press(QQuickItem *control);
    // One step of a slider (its stepSize) up (+1) or down (-1), announced by `moved` as the
    // arrow keys do. False when disabled or hidden.
    static bool step(QQuickItem *slider, int direction);
};

namespace detail {

// The `Accessible` attached object of a Qt Quick item (its type is private to Qt Quick), made
// when `create` is set; null when there is none.
QObject *accessibleAttached(QObject *item, bool create);

// The connections of one control; a child of the control, so it goes with it.
class AccessibleActionRelay : public QObject
{
    Q_OBJECT

public:
    explicit AccessibleActionRelay(QQuickItem *control);

    // Connects the control's `Accessible` signals that nothing handles yet.
    void connectAttached();

public Q_SLOTS:
    void press();
    void increase();
    void decrease();

private:
    QPointer<QQuickItem> m_control;
    bool m_connected = false;
};

} // namespace detail

} // namespace kalvoro::ui
