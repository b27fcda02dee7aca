/*
 * Meets the running scene as a screen reader or a keyboard user does: interactive objects must
 * have a name and an action that something answers, and the Tab key must reach the controls of the
 * settings. The audit is a chain: `faults` walks a window's visible accessible objects,
 * `actionFor` gives the action that a role owes, and `answered` looks past Qt's list of actions to
 * the connected signal. The fixture seeds one recording and opens the scene, and tests that need
 * the library call `signIn` first. Effects are awaited, because they may come after the press
 * returns.
 */
#include "support/AppModelHarness.h"
#include "ui/AccessibleTree.h"
#include "ui/SceneFixture.h"
#include "ui/panel/TrayPanel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;

namespace {

// The roles a person acts on, and the action each must answer.
QString actionFor(QAccessible::Role role)
{
    // The result is also the filter of the audit: an empty string means that the role owes no
    // action, and `faults` passes over the object. A role added to one of these cases makes its
    // visible objects owe both a name and that action.
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::ComboBox:
    case QAccessible::MenuItem:
    case QAccessible::ListItem:
    case QAccessible::Link:
        return QAccessibleActionInterface::pressAction();
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return QAccessibleActionInterface::increaseAction();
    case QAccessible::EditableText:
        return QAccessibleActionInterface::setFocusAction();
    default:
        return {};
    }
}

// `isSignalConnected` is protected in QObject. The using-declaration makes it reachable, and the
// member pointer formed from it still has the type of a QObject member, so it can be applied to
// objects that are not a SignalPeek.
struct SignalPeek : QObject
{
    using QObject::isSignalConnected;
};

// Whether an action reaches a handler. Qt lists Press for every button whether or not anything
// answers it, so the list alone proves nothing: the item's `Accessible` signal must be connected.
bool answered(QQuickItem *item, const QString &action)
{
    // The attached `Accessible` type has no signal for focusing, so there is no connection to look
    // for.
    if (action == QAccessibleActionInterface::setFocusAction())
        return true;
    // The item is null when the accessible object does not stand for a QQuickItem, as with the
    // window itself.
    if (!item)
        return false;
    // The attached `Accessible` object is a QObject child of its item, not a visual child, so it
    // is sought in `children()`. The first one found decides the answer.
    for (QObject *child : item->children()) {
        if (!child->inherits("QQuickAccessibleAttached"))
            continue;
        // Turns an action name into a signal signature: "Press" gives "pressAction()" and
        // "Increase" gives "increaseAction()". An unknown signature has index -1 and so an invalid
        // method, which the return line rules out before it asks about the connection.
        const QByteArray signal = action.at(0).toLower().toLatin1() + action.mid(1).toLatin1() + "Action()";
        const QMetaMethod method = child->metaObject()->method(child->metaObject()->indexOfSignal(signal));
        return method.isValid() && (child->*(&SignalPeek::isSignalConnected))(method);
    }
    return false;
}

// What is wrong with the window's interactive objects: one line each.
QStringList faults(QObject *window)
{
    // Must come before the walk: controls make their accessible parts once accessibility is on,
    // and the short spin gives them time to do it.
    switchAccessibilityOn();
    spin(std::chrono::milliseconds(50));
    QStringList out;
    for (const AccessibleNode &node : accessibleTree(window)) {
        const QString action = actionFor(node.role());
        if (action.isEmpty())
            continue;
        // A combo box's text is read as part of the combo box, which has the name.
        if (node.item && node.item->parentItem() && node.item->parentItem()->inherits("QQuickComboBox"))
            continue;
        // The name and the object name go in through one two-argument `arg`, so a "%3" inside a
        // control's name stays text and is not filled in as a placeholder.
        const QString who =
            u"%1 «%2» (%3)"_s.arg(int(node.role())).arg(node.name(), node.item ? node.item->objectName() : u"?"_s);
        if (node.name().trimmed().isEmpty())
            out << who + u": no name"_s;
        // The order matters: the action interface may be null, and the list of names can be read
        // only when it is not. Being listed and being answered are both required.
        if (!node.iface->actionInterface() || !node.iface->actionInterface()->actionNames().contains(action) ||
            !answered(node.item, action))
            out << who + u": no "_s + action;
    }
    return out;
}

class AccessibilityTreeTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        // The service approves accounts by itself here, so signing in leads to the library and not
        // to the pending screen.
        useDevService({.autoApprove = true});
        recording = seed(u"Планёрка"_s, std::chrono::hours(1), 1500);
        ASSERT_NO_FATAL_FAILURE(openScene());
    }

    // True means that a visible item of this name offered Press and that Press was invoked. It
    // does not mean that anything happened: a disabled button gives true as well, so callers check
    // the effect themselves.
    bool press(QObject *in, const QString &objectName)
    {
        switchAccessibilityOn();
        spin(std::chrono::milliseconds(50));
        return doAccessibleAction(accessibleNamed(in, objectName), QAccessibleActionInterface::pressAction());
    }

    // Signs in by the accessible press of the sign-in button alone.
    void signIn()
    {
        ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"signInButton"_s) != nullptr; }));
        ASSERT_TRUE(press(window, u"signInButton"_s));
        ASSERT_TRUE(waitUntil([&] { return !harness.desktop.opened.isEmpty(); }));
        // The press hands the desktop a link whose `start` value names this sign-in. Confirming
        // that value to the service stands in for the person: a link ending in "?start=abc"
        // confirms "abc". The wait above makes sure that `last()` has an element.
        service->confirm(QUrlQuery(harness.desktop.opened.last()).queryItemValue(u"start"_s));
        ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"libraryView"_s) != nullptr; }));
    }

    Recording recording;
};

TEST_F(AccessibilityTreeTest, EveryInteractiveObjectOfEveryScreenHasANameAndAnAction)
{
    // Findings are gathered over all the screens and asserted once at the end, so one run reports
    // every gap and not just the first screen's.
    QStringList found;
    const auto look = [&](const QString &screen, QObject *in) {
        for (const QString &fault : faults(in))
            found << screen + u": "_s + fault;
    };
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"signInButton"_s) != nullptr; }));
    look(u"sign-in"_s, window);
    ASSERT_NO_FATAL_FAILURE(signIn());
    look(u"library"_s, window);
    model->setSelectedID(recording.id);
    spin(std::chrono::milliseconds(200));
    look(u"library with a recording"_s, window);
    AppModelHarness(*model).setProblem(UserFacingError(u"Нет соединения с сервером"_s, u"Проверьте интернет"_s));
    spin(std::chrono::milliseconds(300));
    look(u"banner"_s, window);
    // The banner lies over the other screens, so it is dismissed before the next look; otherwise
    // its objects could be reported again under "about".
    model->dismissProblem();
    QMetaObject::invokeMethod(window->findChild<QObject *>(u"aboutDialog"_s), "open");
    spin(std::chrono::milliseconds(300));
    look(u"about"_s, window);
    QMetaObject::invokeMethod(window->findChild<QObject *>(u"aboutDialog"_s), "close");
    scene->showSettings();
    QQuickWindow *settings = scene->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    // Only visible objects are walked, so each tab has to be made current before its page can be
    // examined. The tabs are changed by the accessible press too.
    for (int tab = 0; tab < 3; ++tab) {
        ASSERT_TRUE(press(settings, u"settingsTab%1"_s.arg(tab)));
        spin(std::chrono::milliseconds(200));
        look(u"settings tab %1"_s.arg(tab), settings);
    }
    settings->close();
    scene->showPanel();
    QQuickWindow *panel = scene->panel()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    look(u"panel"_s, panel);
    EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

TEST_F(AccessibilityTreeTest, PressingDoesWhatAClickDoesAndADisabledControlRefuses)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    // A list row: selects it.
    ASSERT_TRUE(press(window, u"recordingRow"_s));
    EXPECT_TRUE(waitUntil([&] { return model->selectedID() == recording.id; }));
    // The banner's own button: closes it.
    AppModelHarness(*model).setProblem(UserFacingError(u"Нет соединения с сервером"_s, u"Проверьте интернет"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"bannerClose"_s) != nullptr; }));
    ASSERT_TRUE(press(window, u"bannerClose"_s));
    EXPECT_TRUE(waitUntil([&] { return !model->problem().has_value(); }));
    // Tabs and a segmented picker in the settings window.
    scene->showSettings();
    QQuickWindow *settings = scene->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    ASSERT_TRUE(press(settings, u"settingsTab2"_s));
    EXPECT_TRUE(waitUntil(
        [&] { return settings->findChild<QObject *>(u"settingsTabs"_s)->property("currentIndex").toInt() == 2; }));
    // Goes back to the first tab, because `press` finds visible items only and the appearance
    // picker has to be on screen.
    ASSERT_TRUE(press(settings, u"settingsTab0"_s));
    ASSERT_TRUE(waitUntil([&] { return findVisible(settings, u"appearance_dark"_s) != nullptr; }));
    ASSERT_TRUE(press(settings, u"appearance_dark"_s));
    EXPECT_TRUE(waitUntil([&] { return appearance->setting() == u"dark"; }));
    // Disabled, the same button does nothing.
    QQuickItem *light = findVisible(settings, u"appearance_light"_s);
    ASSERT_TRUE(light);
    // Only the enabled state changes, so the press is still offered and `press` still returns
    // true. The setting must stay "dark" after a pause long enough for a wrong change to show.
    light->setEnabled(false);
    ASSERT_TRUE(press(settings, u"appearance_light"_s));
    spin(std::chrono::milliseconds(100));
    EXPECT_EQ(appearance->setting(), u"dark"_s);
}

TEST_F(AccessibilityTreeTest, TheMenuKeyAndShiftF10OpenTheRowMenu)
{
    ASSERT_NO_FATAL_FAILURE(signIn());
    model->setSelectedID(recording.id);
    QQuickItem *list = findVisible(window, u"recordingList"_s);
    ASSERT_TRUE(list);
    // Key events go to the item with the active focus, so the list must hold it before the menu
    // keys are sent.
    list->forceActiveFocus(Qt::TabFocusReason);
    QObject *menu = window->findChild<QObject *>(u"rowMenu"_s);
    ASSERT_TRUE(menu);
    for (const auto &[key, modifiers] :
         {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(window, key, modifiers);
        // `opened` turns true when the popup has finished opening, and `visible` turns false when
        // it has finished closing. Waiting for both ends keeps the second key from meeting a menu
        // that is still on its way out.
        EXPECT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); })) << key;
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); })) << key;
    }
    // F10 alone is not the menu's key.
    QTest::keyClick(window, Qt::Key_F10);
    spin(std::chrono::milliseconds(200));
    EXPECT_FALSE(menu->property("visible").toBool());
}

// Every control that takes the keyboard focus, as the focus chain walks them.
QList<QQuickItem *> tabStops(QQuickWindow *in)
{
    QList<QQuickItem *> all;
    collect(in->contentItem(), QString(), all);
    QList<QQuickItem *> out;
    for (QQuickItem *item : all)
        if (item->activeFocusOnTab() && item->isEnabled())
            out << item;
    return out;
}

TEST_F(AccessibilityTreeTest, TabAndShiftTabReachEveryControlOfTheSettings)
{
    scene->showSettings();
    QQuickWindow *settings = scene->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    // Focus moves with Tab only in the active window, so the test waits for activation before the
    // first key.
    settings->requestActivate();
    ASSERT_TRUE(waitUntil([&] { return settings->isActive(); }));
    const QList<QQuickItem *> stops = tabStops(settings);
    ASSERT_FALSE(stops.isEmpty());
    for (const Qt::KeyboardModifiers direction :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        QList<QQuickItem *> visited;
        // Two rounds of the chain and two keys more: 10 stops give 22 presses. The surplus leaves
        // room for focus starting anywhere and for items in the chain that are not in `stops`.
        for (qsizetype i = 0; i < 2 * stops.size() + 2; ++i) {
            QTest::keyClick(settings, Qt::Key_Tab, direction);
            QQuickItem *focused = settings->activeFocusItem();
            // A text field's focus sits on the field itself; a control's on the control.
            while (focused && !stops.contains(focused))
                focused = focused->parentItem();
            // The chain wraps round, so a stop is met more than once and is noted the first time
            // only.
            if (focused && !visited.contains(focused))
                visited << focused;
        }
        QStringList missed;
        for (QQuickItem *stop : stops)
            if (!visited.contains(stop))
                missed << (stop->objectName().isEmpty() ? QString::fromLatin1(stop->metaObject()->className())
                                                        : stop->objectName());
        EXPECT_TRUE(missed.isEmpty()) << direction.toInt() << ": " << missed.join(u", "_s).toStdString();
    }
}

// Pictures of the keyboard focus on each kind of control, in both appearances.
TEST_F(AccessibilityTreeTest, SavesFocusRingScreenshotsWhenAsked)
{
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    const auto shoot = [&](QQuickWindow *in, const QString &objectName, const QString &look) {
        QQuickItem *item = findVisible(in, objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        // The reason matters: Qt Quick Controls report visual focus for focus that came by the
        // keyboard, and the ring is what the picture is for.
        item->forceActiveFocus(Qt::TabFocusReason);
        spin(std::chrono::milliseconds(300));
        in->grabWindow().save(folder + u"/focus-"_s + objectName + u'-' + look + u".png"_s);
    };
    for (const QString &look : {u"light"_s, u"dark"_s}) {
        appearance->setSetting(look);
        // The first pass may start at the sign-in screen and signs in; the second finds the
        // library already open and goes straight on.
        if (!findVisible(window, u"libraryView"_s)) {
            ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"signInButton"_s) != nullptr; }));
            shoot(window, u"signInButton"_s, look);
            ASSERT_NO_FATAL_FAILURE(signIn());
        }
        model->setSelectedID(recording.id);
        for (const QString &name : {u"recordButton"_s, u"rowCheck"_s, u"recordingList"_s, u"searchField"_s,
                                    u"transcribeOne"_s, u"captureSystem"_s})
            if (findVisible(window, name))
                shoot(window, name, look);
        scene->showSettings();
        QQuickWindow *settings = scene->settingsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
        for (const QString &name : {u"settingsTab1"_s, u"appearance_dark"_s, u"chooseVault"_s, u"captureSystem"_s})
            if (findVisible(settings, name))
                shoot(settings, name, look);
        settings->close();
    }
}

} // namespace
