#include "support/AppModelHarness.h"
#include "support/LoopbackHttpServer.h"
#include "ui/SceneFixture.h"
#include "ui/panel/LevelReading.h"
#include "ui/panel/TrayPanel.h"
#include "ui/theme/Palette.h"

#include <QFont>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(LevelMeterTest, DecibelsSegmentsAndTheSpokenText)
{
    const struct
    {
        float level;
        int lit;
        QString spoken;
    } cases[] = {
        {0.0f, 0, u"Микрофон: уровень -60 дБ"_s},
        {-0.5f, 0, u"Микрофон: уровень -60 дБ"_s},
        {0.0001f, 0, u"Микрофон: уровень -80 дБ"_s},
        {0.1f, 16, u"Микрофон: уровень -20 дБ"_s},
        {0.5f, 22, u"Микрофон: уровень -6 дБ"_s},
        {1.0f, 24, u"Микрофон: уровень 0 дБ"_s},
        // Above full scale: nothing clamps the count.
        {2.0f, 26, u"Микрофон: уровень 6 дБ"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Meter::litSegments(c.level), c.lit) << c.level;
        EXPECT_EQ(Meter::accessibleText(u"Микрофон"_s, c.level), c.spoken) << c.level;
    }
}

TEST(PanelPositionTest, NextToTheIconInsideItsScreen)
{
    const QSize panel(360, 400);
    const QRect screen(0, 0, 1280, 800);
    const struct
    {
        QRect anchor;
        QRect screen;
        QPoint at;
    } cases[] = {
        {QRect(600, 0, 24, 24), screen, QPoint(431, 28)},                           // top bar: below the icon
        {QRect(1200, 0, 24, 24), screen, QPoint(920, 28)},                          // kept inside on the right
        {QRect(600, 776, 24, 24), screen, QPoint(431, 372)},                        // bottom bar: above it
        {QRect(5, 790, 1, 1), screen, QPoint(0, 386)},                              // the cursor, at the left edge
        {QRect(3100, 1056, 24, 24), QRect(1280, 0, 1920, 1080), QPoint(2840, 652)}, // second screen
    };
    for (const auto &c : cases)
        EXPECT_EQ(panelPosition(c.anchor, c.screen, panel), c.at) << c.anchor.x() << "," << c.anchor.y();
}

// The tray panel, against a service that answers nothing.
class PanelTest : public SceneFixture
{
protected:
    void open()
    {
        useService(server.url("/v1"));
        ASSERT_NO_FATAL_FAILURE(openScene());
        showPanel();
    }

    void showPanel()
    {
        scene->showPanel();
        ASSERT_TRUE(scene->panel());
        window = scene->panel()->window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    LoopbackHttpServer server;
};

TEST_F(PanelTest, IdleRecorderAndLinksWithoutAnEmptyRecentCard)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(window->width(), 360);
    EXPECT_EQ(window->color(), Palette::panel.resolve(false));
    EXPECT_EQ(texts(window, u"idleTitle"_s), QStringList{u"Не записывается"_s});
    EXPECT_TRUE(findVisible(window, u"recordButton"_s));
    EXPECT_FALSE(findVisible(window, u"stopButton"_s));
    EXPECT_FALSE(findVisible(window, u"recentList"_s));
    EXPECT_EQ(texts(window, u"openLibrary"_s), QStringList{u"Открыть библиотеку"_s});
    EXPECT_EQ(texts(window, u"openSettings"_s), QStringList{u"Настройки…"_s});
    EXPECT_EQ(texts(window, u"quitApp"_s), QStringList{u"Выйти из Kalvoro"_s});

    // Escape closes it; so does a second request, as a second click on the icon. The key
    // reaches only a window that has the focus, which may come a moment after it shows.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    scene->togglePanel();
    EXPECT_TRUE(window->isVisible());
    scene->togglePanel();
    EXPECT_FALSE(window->isVisible());

    // Another window taking the focus closes it; the click on the icon that took the focus
    // closes it for good rather than opening it again.
    scene->togglePanel();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    scene->showLibrary();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    scene->togglePanel();
    EXPECT_FALSE(window->isVisible());
    // A later click opens it.
    spin(400ms);
    scene->togglePanel();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(PanelTest, ThreeNewestRecordingsAndChoosingOneShowsItInTheLibrary)
{
    seed(u"Самая старая"_s, 40h);
    const Recording third = seed(u"Третья"_s, 30h);
    const Recording second = seed(u"Вторая"_s, 20h);
    seed(u"Первая"_s, 10h);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"recentList"_s) != nullptr; }));
    EXPECT_EQ(texts(window, u"recentRow"_s), (QStringList{u"Первая"_s, u"Вторая"_s, u"Третья"_s}));

    // A status that reports work or an outcome stands out; the quiet ones do not.
    AppModelHarness(*model).setUploading({second.id});
    ASSERT_TRUE(waitUntil([&] {
        return texts(window, u"recentStatus"_s) ==
               QStringList{u"На компьютере"_s, u"Загружается…"_s, u"На компьютере"_s};
    })) << texts(window, u"recentStatus"_s).join(u'|').toStdString();
    QList<QQuickItem *> statuses;
    collect(window->contentItem(), u"recentStatus"_s, statuses);
    for (QQuickItem *status : statuses) {
        const bool uploading = status->property("text").toString() == u"Загружается…";
        EXPECT_EQ(status->property("font").value<QFont>().weight(), uploading ? QFont::DemiBold : QFont::Normal);
    }
    AppModelHarness(*model).setUploading({});

    // The library window is closed: choosing a row opens it with that recording.
    scene->libraryWindow()->close();
    ASSERT_FALSE(scene->libraryWindow()->isVisible());
    QList<QQuickItem *> rows;
    collect(window->contentItem(), u"recentRow"_s, rows);
    std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    ASSERT_EQ(rows.size(), 3);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(rows[1]));
    EXPECT_EQ(model->selectedID(), second.id);
    EXPECT_TRUE(waitUntil([&] { return scene->libraryWindow()->isVisible(); }));

    // A recording removed from the library leaves the list at once.
    model->deleteRecordings({second});
    EXPECT_TRUE(waitUntil([&] {
        return texts(window, u"recentRow"_s) == QStringList{u"Первая"_s, u"Третья"_s, u"Самая старая"_s};
    })) << texts(window, u"recentRow"_s).join(u'|').toStdString();
    (void)third;
}

TEST_F(PanelTest, LevelMeterLightsSegmentsForTheLevel)
{
    ASSERT_NO_FATAL_FAILURE(open());
    QQmlComponent component(&scene->engine(), QUrl(u"qrc:/Kalvoro/Panel/LevelMeter.qml"_s));
    const struct
    {
        float level;
        int lit;
    } cases[] = {{0.0f, 0}, {1.0f, 24}, {0.1f, 16}};
    for (const auto &c : cases) {
        std::unique_ptr<QObject> made(component.createWithInitialProperties(
            {{u"title"_s, u"Микрофон"_s}, {u"level"_s, c.level}, {u"meterName"_s, u"meter"_s}}));
        ASSERT_TRUE(made) << component.errorString().toStdString();
        auto *meter = qobject_cast<QQuickItem *>(made.get());
        meter->setParentItem(window->contentItem());
        meter->setWidth(328);
        QQuickItem *row = meter->findChild<QQuickItem *>(u"meter"_s);
        ASSERT_TRUE(row);
        int success = 0;
        int segments = 0;
        for (QQuickItem *segment : row->childItems()) {
            const QColor colour = segment->property("color").value<QColor>();
            if (!colour.isValid())
                continue;
            ++segments;
            success += colour == Palette::success.resolve(false);
        }
        EXPECT_EQ(segments, 24);
        EXPECT_EQ(success, c.lit) << c.level;
        EXPECT_EQ(row->property("lit").toInt(), c.lit);
    }
}

} // namespace

namespace {

// Pictures of the idle panel in both appearances, for a person to look at: written only
// when KALVORO_SCREENSHOTS names a folder.
TEST_F(PanelTest, SavesScreenshotsWhenAsked)
{
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    seed(u"Планирование спринта"_s, 30h);
    seed(u"Созвон с заказчиком по релизу мобильного приложения"_s, 20h);
    seed(u"Дейлик"_s, 10h);
    ASSERT_NO_FATAL_FAILURE(open());
    for (const QString &look : {u"light"_s, u"dark"_s}) {
        appearance->setSetting(look);
        spin(400ms);
        window->grabWindow().save(folder + u"/panel-idle-"_s + look + u".png"_s);
    }
}

} // namespace
