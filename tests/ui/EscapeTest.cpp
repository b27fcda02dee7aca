// Escape closes whatever is open on top: each dialog, menu and popup of the windows, the tray
// panel and the settings window. Each surface is opened as its own command opens it and closed
// by the key alone, sent to the window that holds it.

#include "ui/SceneFixture.h"
#include "ui/TranscriptFixture.h"
#include "ui/controls/AccessibleActions.h"
#include "ui/panel/TrayPanel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// One surface: how it opens, the window that gets the key, and whether it is open.
struct Surface
{
    // Starts each fault line, so a failure tells which surface it belongs to.
    QString name;
    // Returns nothing. A surface that fails to open is noticed only when isOpen stays false.
    std::function<void()> open;
    // A function rather than a pointer, because the panel and settings windows are asked for only
    // after the surface has opened.
    std::function<QQuickWindow *()> window;
    std::function<bool()> isOpen;
};

// A Qt Quick popup is "opened" only once its enter transition has ended, and stops being so as
// soon as it starts to close. A null popup counts as closed.
bool popupOpen(QObject *popup)
{
    return popup && popup->property("opened").toBool();
}

// "visible" also covers the enter and exit transitions, so this turns false only when the popup
// has gone completely.
bool popupShown(QObject *popup)
{
    return popup && popup->property("visible").toBool();
}

// What stays open after Escape, one line a surface.
QStringList stayOpen(const QList<Surface> &surfaces)
{
    QStringList out;
    for (const Surface &surface : surfaces) {
        surface.open();
        // Without the skip, window() could give null for a surface that never appeared, and the
        // key would go to whatever is open instead.
        if (!waitUntil(surface.isOpen, 10s)) {
            out << surface.name + u": did not open"_s;
            continue;
        }
        QQuickWindow *window = surface.window();
        // The key goes to the window with the focus, which it may take a moment after it shows.
        window->requestActivate();
        // The result is dropped on purpose. After 5 s without focus the key is sent anyway, and
        // the check below decides.
        waitUntil([&] { return window->isActive(); }, 5s);
        QTest::keyClick(window, Qt::Key_Escape);
        // Polled, since closing may run through a transition before isOpen turns false.
        if (!waitUntil([&] { return !surface.isOpen(); }, 10s))
            out << surface.name + u": still open after Escape"_s;
    }
    return out;
}

using DetailEscapeTest = TranscriptFixture;

TEST_F(DetailEscapeTest, EscapeClosesThePanesMenusPopupsAndDialogs)
{
    Transcript t = meeting();
    // Adds speakers x0 to x19 to the meeting's own. The test goes on only when moreSpeakers shows
    // up.
    for (int i = 0; i < 20; ++i)
        t.speakers.append({u"x%1"_s.arg(i), u"Гость %1"_s.arg(i), false});
    open(t);
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"moreSpeakers"_s) != nullptr; }));
    // Looks the object up again at each call, so no pointer is held between opening, polling and
    // closing.
    const auto named = [&](const QString &name) { return window->findChild<QObject *>(name); };
    // The inner lambda copies the name. The string passed in is a temporary that is gone by the
    // time stayOpen calls the lambda.
    const auto opening = [&](const QString &name) { return [=] { QMetaObject::invokeMethod(named(name), "open"); }; };
    const auto isOpen = [&](const QString &name) { return [=] { return popupOpen(named(name)); }; };
    const auto here = [&] { return window; };
    const QList<Surface> surfaces = {
        {u"speaker name"_s, [this] { click(findVisible(window, u"speakerChip"_s)); }, here,
         [=, this] {
             // The editor is searched for under the visible chip that was clicked, not in the
             // whole window, where another chip's editor could be found first.
             QQuickItem *chip = findVisible(window, u"speakerChip"_s);
             return chip && popupOpen(chip->findChild<QObject *>(u"speakerEditor"_s));
         }},
        {u"more speakers"_s, opening(u"moreSpeakersList"_s), here, isOpen(u"moreSpeakersList"_s)},
        {u"speed menu"_s, opening(u"rateMenu"_s), here, isOpen(u"rateMenu"_s)},
        {u"export menu"_s, [this] { click(findVisible(window, u"exportAction"_s)); }, here, isOpen(u"exportMenu"_s)},
        {u"delete question"_s, opening(u"detailDeleteConfirmation"_s), here, isOpen(u"detailDeleteConfirmation"_s)},
    };
    // Faults are gathered and reported together, so one stubborn surface does not hide the result
    // of those after it.
    const QStringList faults = stayOpen(surfaces);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

// Signed in, with one recording in the library.
class SceneEscapeTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        useDevService({.autoConfirm = true, .autoApprove = true});
        // The recording is seeded before the scene opens, so the library has it from the start.
        recording = seed(u"Планёрка"_s, 1h, 1500);
        ASSERT_NO_FATAL_FAILURE(openScene({.signIn = SignIn::throughService}));
    }

    // Kept for its id, which the test uses to select and tick the row.
    Recording recording;
};

TEST_F(SceneEscapeTest, EscapeClosesTheWindowsDialogsMenusPanelAndSettings)
{
    // The same recording is both selected and ticked, so the row dialogs and the one for ticked
    // rows open with a recording in place.
    model->setSelectedID(recording.id);
    model->setChecked({recording.id});
    const auto named = [&](const QString &name) { return window->findChild<QObject *>(name); };
    const auto opening = [&](const QString &name) {
        return [=, this] { QMetaObject::invokeMethod(named(name), "open"); };
    };
    const auto isOpen = [&](const QString &name) { return [=, this] { return popupOpen(named(name)); }; };
    const auto library = [&] { return window; };
    // Asked for at each call, because the settings window may not exist until showSettings has
    // run.
    const auto settings = [&] { return scene->settingsWindow(); };
    const auto row = [&] { return findVisible(window, u"recordingRow"_s); };
    const QList<Surface> surfaces = {
        {u"about"_s, opening(u"aboutDialog"_s), library, isOpen(u"aboutDialog"_s)},
        {u"stop before quitting"_s, opening(u"stopBeforeQuitDialog"_s), library, isOpen(u"stopBeforeQuitDialog"_s)},
        {u"file menu"_s, opening(u"fileMenu"_s), library, isOpen(u"fileMenu"_s)},
        {u"application menu"_s, opening(u"appMenu"_s), library, isOpen(u"appMenu"_s)},
        {u"row menu"_s,
         [=, this] {
             // With no visible row nothing is clicked, and the surface is reported as not opened
             // after the 10 s wait.
             if (QQuickItem *item = row())
                 QTest::mouseClick(window, Qt::RightButton, {}, centre(item));
         },
         library, isOpen(u"rowMenu"_s)},
        {u"rename"_s, opening(u"renameDialog"_s), library, isOpen(u"renameDialog"_s)},
        {u"delete row"_s, opening(u"rowDeleteConfirmation"_s), library, isOpen(u"rowDeleteConfirmation"_s)},
        {u"delete ticked"_s, opening(u"deleteCheckedConfirmation"_s), library, isOpen(u"deleteCheckedConfirmation"_s)},
        {u"tray panel"_s, [=, this] { scene->showPanel(); }, [=, this] { return scene->panel()->window(); },
         [=, this] { return scene->panel()->window() && scene->panel()->window()->isVisible(); }},
        {u"language list"_s,
         [=, this] {
             scene->showSettings();
             // The window has to be on screen before findVisible can find the language control in
             // it. The outcome is not checked here, as a failure shows up in isOpen.
             Q_UNUSED(QTest::qWaitForWindowExposed(scene->settingsWindow()));
             // As a screen reader's Press opens it.
             AccessibleActions::press(findVisible(scene->settingsWindow(), u"language"_s));
         },
         settings,
         [=, this] {
             // Only the list's popup is looked at, so this entry passes whether or not the
             // settings window stays. The settings entry after it calls showSettings again and
             // does not depend on that.
             QQuickWindow *in = scene->settingsWindow();
             QObject *combo = in ? in->findChild<QObject *>(u"language"_s) : nullptr;
             return combo && popupShown(combo->property("popup").value<QObject *>());
         }},
        {u"settings"_s, [=, this] { scene->showSettings(); }, settings,
         [=, this] { return scene->settingsWindow() && scene->settingsWindow()->isVisible(); }},
    };
    const QStringList faults = stayOpen(surfaces);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

} // namespace
