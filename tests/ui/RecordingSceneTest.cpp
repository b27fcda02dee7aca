#include "player/PlayerFixture.h"
#include "support/AppModelHarness.h"
#include "ui/QmlModules.h"
#include "ui/SoundSceneFixture.h"
#include "ui/app/TrayIcon.h"

#include <QAccessible>
#include <QAction>
#include <QPointer>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

bool hasRed(const QIcon &icon)
{
    const QImage image = icon.pixmap(44, 44).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 240 && pixel.red() > 180 && pixel.green() < 90 && pixel.blue() < 90)
                return true;
        }
    return false;
}

// The scene while a real recording runs on a private sound server.
class RecordingSceneTest : public SoundSceneFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startSound(PulseSandbox::callAndMicrophone()));
        ASSERT_NO_FATAL_FAILURE(openScene({}));
        window = scene->libraryWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
};

TEST_F(RecordingSceneTest, TheShortcutTheMenuAndTheTrayFollowTheRecording)
{
    TrayIcon *tray = scene->tray();
    ASSERT_TRUE(tray);
    QObject *command = window->findChild<QObject *>(u"recordCommand"_s);
    ASSERT_TRUE(command);
    EXPECT_EQ(tray->toolTip(), u"Kalvoro"_s);
    EXPECT_FALSE(hasRed(tray->icon()));

    // Ctrl+Alt+R inside the window, where the global grab may not exist. A window shortcut
    // needs the window active, which the display grants a moment after asking.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return model->isRecording(); }));
    EXPECT_EQ(command->property("text").toString(), u"Остановить запись"_s);
    EXPECT_EQ(tray->recordAction()->text(), u"Остановить запись"_s);
    EXPECT_TRUE(hasRed(tray->icon()));
    EXPECT_EQ(tray->toolTip(), u"00:00"_s);
    EXPECT_TRUE(waitUntil([&] { return tray->toolTip() == u"00:01"; })) << tray->toolTip().toStdString();

    // The tray's own command stops it.
    tray->recordAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !model->isRecording(); }));
    EXPECT_EQ(command->property("text").toString(), u"Начать запись"_s);
    EXPECT_EQ(tray->toolTip(), u"Kalvoro"_s);
    EXPECT_FALSE(hasRed(tray->icon()));
}

TEST_F(RecordingSceneTest, ClosingTheOnlyWindowDuringARecordingAsksFirst)
{
    ASSERT_FALSE(scene->hasTray()); // no tray host on the test display
    model->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return model->isRecording(); }));

    window->close();
    QObject *dialog = window->findChild<QObject *>(u"stopBeforeQuitDialog"_s);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(model->isRecording());

    // Keep recording: nothing changes.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"keepRecording"_s)));
    ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    EXPECT_TRUE(model->isRecording());

    // Stop and quit: the recording is stopped (and so saved) before the application ends.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
    const QString id = model->recorder().state().recording->id;
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"stopAndQuit"_s)));
    ASSERT_TRUE(waitUntil([&] { return !model->isRecording(); }));
    EXPECT_TRUE(harness->find(id));
}

TEST_F(RecordingSceneTest, TheLibraryShowsTheRecordingInProgress)
{
    AppModelHarness(*model).setAuth(AuthState{AuthState::signedIn, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"recordButton"_s) != nullptr; }));
    QQuickItem *pill = findVisible(window, u"recordButton"_s);
    EXPECT_EQ(texts(window, u"recordButtonText"_s), QStringList{u"Записать"_s});

    // The tips on screen for the pill.
    const auto tips = [&] {
        QList<QQuickItem *> items;
        collect(window->contentItem(), QString(), items);
        QStringList shown;
        for (QQuickItem *item : items) {
            const QString text = item->property("text").toString();
            if (text.endsWith(u"(Ctrl+Alt+R)"_s) && !shown.contains(text))
                shown << text;
        }
        return shown;
    };
    // From beside the pill onto it, so that the pointer enters it whatever it rested on before.
    QTest::mouseMove(window, centre(pill) - QPoint(0, pill->height()));
    QTest::mouseMove(window, centre(pill));
    ASSERT_TRUE(waitUntil([&] { return tips() == QStringList{u"Начать запись (Ctrl+Alt+R)"_s}; }))
        << tips().join(u'|').toStdString();

    // The pill is dimmed from the click until the capture has started, and a second click
    // meanwhile starts nothing more; it stays enabled so that it keeps the keyboard focus.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(pill));
    EXPECT_TRUE(model->isStartingRecording());
    EXPECT_TRUE(pill->isEnabled());
    EXPECT_LT(pill->opacity(), 1.0);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(pill));
    ASSERT_TRUE(waitUntil([&] { return model->isRecording(); }));
    EXPECT_TRUE(waitUntil([&] { return pill->opacity() == 1.0; }));
    EXPECT_TRUE(model->isRecording());
    EXPECT_EQ(texts(window, u"recordButtonText"_s), QStringList{u"Стоп · "_s});
    // The pointer stayed on the pill: its tip now says what the next click does.
    EXPECT_TRUE(waitUntil([&] { return tips() == QStringList{u"Остановить запись (Ctrl+Alt+R)"_s}; }))
        << tips().join(u'|').toStdString();

    // Its row: "●" for the length, "Идёт запись" for the status, no tick.
    const QString id = model->recorder().state().recording->id;
    QQuickItem *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QList<QQuickItem *> rows;
        collect(window->contentItem(), u"recordingRow"_s, rows);
        for (QQuickItem *r : rows)
            if (r->property("recordingID").toString() == id)
                row = r;
        return row != nullptr;
    }));
    const auto child = [&](const QString &name) {
        QList<QQuickItem *> found;
        collect(row, name, found);
        return found.value(0);
    };
    EXPECT_EQ(child(u"length"_s)->property("text").toString(), u"●"_s);
    EXPECT_EQ(child(u"status"_s)->property("text").toString(), u"Идёт запись"_s);
    // The spoken line says the same as the screen.
    const auto spoken = [&] { return QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name); };
    EXPECT_TRUE(spoken().endsWith(u", Идёт запись"_s)) << spoken().toStdString();
    EXPECT_FALSE(child(u"rowCheck"_s)->isEnabled());
    EXPECT_EQ(child(u"rowCheck"_s)->opacity(), 0.0);

    // Stopping gives the row its length and status back.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(pill));
    ASSERT_TRUE(waitUntil([&] { return !model->isRecording(); }));
    EXPECT_TRUE(waitUntil([&] { return child(u"length"_s)->property("text").toString() != u"●"; }));
    EXPECT_NE(child(u"status"_s)->property("text").toString(), u"Идёт запись"_s);
    EXPECT_FALSE(spoken().contains(u"Идёт запись"_s)) << spoken().toStdString();
    EXPECT_EQ(texts(window, u"recordButtonText"_s), QStringList{u"Записать"_s});
}

// From the keyboard: Space on the focused pill starts the recording, and Space again on the
// same pill, which kept the focus across the start, stops it.
TEST_F(RecordingSceneTest, SpaceOnTheFocusedPillStartsAndStopsTheRecording)
{
    AppModelHarness(*model).setAuth(AuthState{AuthState::signedIn, {}, {}});
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"recordButton"_s) != nullptr; }));
    QQuickItem *pill = findVisible(window, u"recordButton"_s);
    window->requestActivate();
    pill->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return pill->hasActiveFocus(); }));

    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(model->isStartingRecording());
    EXPECT_TRUE(pill->hasActiveFocus());
    ASSERT_TRUE(waitUntil([&] { return model->isRecording() && !model->isStartingRecording(); }));
    EXPECT_TRUE(pill->hasActiveFocus());

    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !model->isRecording(); }));
    EXPECT_TRUE(pill->hasActiveFocus());
}

} // namespace

namespace {

// The player of the detail pane on the private server: the button and Space play and pause,
// and closing the window or selecting another recording stops the sound. The audio output binds to the first
// server it meets, so the test names this one before anything plays.
TEST_F(RecordingSceneTest, ThePlayerBarPlaysAndStopsWhenAnotherRecordingIsSelected)
{
    qputenv("PULSE_SERVER", sandbox->server().toUtf8());
    AppModelHarness(*model).setAuth(AuthState{AuthState::signedIn, {}, {}});
    LibraryStore store(harness->libraryRoot());
    QList<Recording> made;
    for (const char *title : {"Созвон", "Планёрка"}) {
        Recording r = store.create(QString::fromUtf8(title), QDateTime::currentDateTimeUtc());
        r.duration = 3;
        r.hasMic = true;
        store.save(r);
        ASSERT_TRUE(makeTrack(QFileInfo(store.micPath(r)).path() + u"/mic.m4a"_s, tone(440), 3));
        made << r;
    }
    model->reloadLocal();
    model->setSelectedID(made[0].id);

    QQuickItem *bar = nullptr;
    PlayerModel *player = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        bar = findVisible(window, u"playerArea"_s);
        player = bar ? bar->property("player").value<PlayerModel *>() : nullptr;
        return player && player->available();
    }));
    EXPECT_NEAR(player->duration(), 3, 0.05);
    EXPECT_EQ(bar->opacity(), 1);

    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"playButton"_s)));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(waitUntil([&] { return player->current() > 0.3; }));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_FALSE(player->isPlaying());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(player->isPlaying());

    // Closing the window hides it (the app stays in the tray): the sound stops too.
    window->hide();
    EXPECT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    window->show();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_TRUE(player->isPlaying());

    // A button reached with Tab takes Space itself: the next speed, the sound going on.
    QQuickItem *rate = findVisible(window, u"rateButton"_s);
    ASSERT_TRUE(rate);
    rate->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(rate->property("visualFocus").toBool());
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(player->rate(), 1.25);
    EXPECT_TRUE(player->isPlaying());

    const QPointer<PlayerModel> playing = player;
    model->setSelectedID(made[1].id);
    EXPECT_TRUE(waitUntil([&] { return !playing || !playing->isPlaying(); }));
}

} // namespace
