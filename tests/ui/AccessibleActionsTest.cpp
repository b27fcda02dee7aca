/*
 * Loads one window with a control of each kind and performs accessible actions on them, to check
 * that `AccessibleActions` makes an action run the same handlers as a click or an arrow key. The
 * handlers append to the window's `log` property; `act` clears it, performs one action and returns
 * what was written, so an expected string describes that action alone. The controls keep their
 * state between the calls of one test, while the fixture builds a new window for each test.
 */
#include "ui/controls/AccessibleActions.h"
#include "support/EventLoop.h"
#include "ui/AccessibleTree.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;

namespace {

// One control of each kind that Qt Quick offers, each counting what reached its handlers.
const char *const controlsQml = R"(
    import QtQuick
    import QtQuick.Controls.Basic
    Window {
        width: 400
        height: 400
        visible: true
        property string log
        Column {
            Button { objectName: "button"; text: "Кнопка"; onClicked: log += "clicked;" }
            Button {
                objectName: "disabled"; text: "Выключена"; enabled: false
                onClicked: log += "disabled clicked;"
            }
            CheckBox {
                objectName: "check"; text: "Галочка"
                onToggled: log += "toggled " + checked + ";"
                onClicked: log += "clicked;"
            }
            Switch { objectName: "switch"; text: "Переключатель"; onToggled: log += "switched " + checked + ";" }
            TabBar {
                TabButton { objectName: "firstTab"; text: "Первая"; onClicked: log += "first;" }
                TabButton { objectName: "secondTab"; text: "Вторая"; onClicked: log += "second;" }
            }
            Button {
                objectName: "actionButton"
                action: Action { text: "Действие"; onTriggered: log += "triggered;" }
            }
            Button {
                objectName: "ownHandler"; text: "Своя"
                onClicked: log += "clicked;"
                Accessible.onPressAction: log += "own;"
            }
            ComboBox { objectName: "combo"; model: ["а", "б"] }
            Slider {
                objectName: "slider"; from: 0; to: 100; value: 50; stepSize: 5
                onMoved: log += "moved " + value + ";"
            }
        }
    }
)";

class AccessibleActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before the QML is loaded, so that the controls are created with the hook
        // already in place. Accessibility is switched on last, once the window is exposed.
        AccessibleActions::install();
        engine.loadData(controlsQml);
        ASSERT_FALSE(engine.rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        switchAccessibilityOn();
        spin(std::chrono::milliseconds(50));
    }

    // Returns the handlers' log for one action. The two texts in angle brackets tell a missing
    // object and a missing action apart from an empty log, which means that the action was
    // performed and no handler ran, as expected of the disabled button.
    QString act(const QString &objectName, const QString &action)
    {
        window->setProperty("log", QString());
        const AccessibleNode node = accessibleNamed(window, objectName);
        if (!node.iface)
            return u"<no accessible object>"_s;
        if (!doAccessibleAction(node, action))
            return u"<no such action>"_s;
        // Gives handlers that run from the event loop time to write before the log is read.
        spin(std::chrono::milliseconds(20));
        return window->property("log").toString();
    }

    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;
};

TEST_F(AccessibleActionsTest, EachActionDoesWhatAClickOrAnArrowKeyDoes)
{
    const QString press = QAccessibleActionInterface::pressAction();
    const QString toggle = QAccessibleActionInterface::toggleAction();
    // The rows run in order and build on each other. The check box is toggled to true and then
    // pressed back to false; the slider starts at 50 with a step of 5, so it moves to 55 and then
    // back to 50.
    const struct
    {
        QString control;
        QString action;
        QString log;
    } cases[] = {
        {u"button"_s, press, u"clicked;"_s},
        {u"disabled"_s, press, QString()},
        {u"check"_s, toggle, u"toggled true;clicked;"_s},
        {u"check"_s, press, u"toggled false;clicked;"_s},
        {u"switch"_s, toggle, u"switched true;"_s},
        {u"secondTab"_s, press, u"second;"_s},
        // A checked tab of a bar stays checked, as under the mouse.
        {u"secondTab"_s, press, u"second;"_s},
        {u"firstTab"_s, press, u"first;"_s},
        {u"actionButton"_s, press, u"triggered;"_s},
        {u"ownHandler"_s, press, u"own;"_s},
        {u"slider"_s, QAccessibleActionInterface::increaseAction(), u"moved 55;"_s},
        {u"slider"_s, QAccessibleActionInterface::decreaseAction(), u"moved 50;"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(act(c.control, c.action), c.log) << c.control.toStdString() << ' ' << c.action.toStdString();
    // The last tab pressed above was the first one, so the bar must have moved its single checked
    // mark there from the second.
    auto *second = window->findChild<QQuickItem *>(u"secondTab"_s);
    EXPECT_FALSE(second->property("checked").toBool());
    EXPECT_TRUE(window->findChild<QQuickItem *>(u"firstTab"_s)->property("checked").toBool());
}

TEST_F(AccessibleActionsTest, PressOpensAndClosesTheComboBoxList)
{
    auto *combo = window->findChild<QQuickItem *>(u"combo"_s);
    // The list is a popup object of its own and not a child item of the combo box, so it is
    // reached through the property. The combo box has no handler that writes to the log, and its
    // popup's state is checked instead.
    auto *popup = combo->property("popup").value<QObject *>();
    ASSERT_TRUE(popup);
    act(u"combo"_s, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
    // The same action must close an open list, as a second click does. `visible` is awaited
    // because it stays true until the closing has finished.
    act(u"combo"_s, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return !popup->property("visible").toBool(); }));
}

TEST_F(AccessibleActionsTest, AControlMadeLaterActsToo)
{
    // Rows of lists and dialogs are made while the window is open, after accessibility is on.
    QQmlComponent component(&engine);
    // This button counts in a property of its own, because `log` belongs to the root of the other
    // document and is out of scope here.
    component.setData(R"(
        import QtQuick.Controls.Basic
        Button { objectName: "later"; text: "Позже"; property int presses; onClicked: ++presses }
    )",
                      QUrl());
    auto *later = qobject_cast<QQuickItem *>(component.create());
    ASSERT_TRUE(later) << component.errorString().toStdString();
    // The visual parent, here the column, puts the button into the window, so the walk can find
    // it. The QObject parent set next gives it an owner that deletes it with the window.
    later->setParentItem(window->contentItem()->childItems().first());
    later->setParent(later->parentItem());
    switchAccessibilityOn();
    spin(std::chrono::milliseconds(50));
    act(u"later"_s, QAccessibleActionInterface::pressAction());
    // Exactly one: 0 would mean that the press did not reach the late control, and 2 that it was
    // handled twice.
    EXPECT_EQ(later->property("presses").toInt(), 1);
}

} // namespace
