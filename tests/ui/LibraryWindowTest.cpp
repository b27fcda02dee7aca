/*
 * Drives the recording list in a real QML window, with a real library on disk behind it.
 * Recordings are first written to the harness's library folder, then open() starts the model and
 * loads a window around LibraryView. The tests read the rows back as texts found by object name.
 * Later changes go through the model, and the rows are awaited because they may update only once
 * events are processed.
 */
#include "app/AppModel.h"
#include "app/Format.h"
#include "app/ModelHarness.h"
#include "ui/QmlModules.h"
#include "ui/WindowHelpers.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;

namespace {

class LibraryWindowTest : public ::testing::Test
{
protected:
    // Declared first because root is initialised from it. The engine comes later and so is
    // destroyed earlier, which takes the window away while the model still exists.
    kalvoro::test::ModelHarness harness;
    QString root = harness.libraryRoot();
    AppModel *model = nullptr;
    QQmlApplicationEngine engine;
    QQuickWindow *window = nullptr;

    // Writes straight to disk through a store of its own. A recording added before open() is there
    // when the model starts, while one added afterwards stays unseen until reloadLocal().
    Recording add(const QString &title, const QDateTime &start, double duration)
    {
        LibraryStore store(root);
        Recording r = store.create(title, start);
        r.duration = duration;
        store.save(r);
        return r;
    }

    void open()
    {
        model = &harness.start();
        addModuleImportPath(engine);
        // appModel is a required property, so it must be set before loadData() creates the window.
        engine.setInitialProperties({{QStringLiteral("appModel"), QVariant::fromValue(model)}});
        engine.loadData(R"(
            import QtQuick
            import Kalvoro.Core
            import Kalvoro.Library
            Window {
                id: window
                required property AppModel appModel
                width: 720
                height: 520
                visible: true
                LibraryView {
                    anchors.fill: parent
                    appModel: window.appModel
                }
            })");
        // A QML error leaves no root object, so broken markup fails here and not at the cast.
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
};

TEST_F(LibraryWindowTest, ListsEachRecordingWithDateLengthAndStatus)
{
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-40);
    // 3725 s is 1 h 2 min 5 s, and the row drops the seconds; 59.4 s is shown as 59 s. The daily
    // starts an hour later, so it comes first.
    const Recording planning = add(QStringLiteral("Планирование"), earlier, 3725);
    const Recording daily = add(QStringLiteral("Дейлик"), earlier.addSecs(3600), 59.4);
    open();

    EXPECT_EQ(texts(window, QStringLiteral("title")), (QStringList{daily.title, planning.title}));
    EXPECT_EQ(texts(window, QStringLiteral("subtitle")),
              (QStringList{Format::day(daily.startedAt) + QStringLiteral(" · 59 с"),
                           Format::day(planning.startedAt) + QStringLiteral(" · 1 ч 2 мин")}));
    EXPECT_EQ(texts(window, QStringLiteral("status")),
              (QStringList{QStringLiteral("Только на компьютере"), QStringLiteral("Только на компьютере")}));

    // Statuses follow the model in place; a library change adds the row.
    TranscriptListItem item;
    item.id = QStringLiteral("tr-1");
    item.clientRecordingId = daily.id;
    item.status = TranscriptStatus::done;
    item.summaryStatus = SummaryStatus::done;
    model->setRemote({{daily.id, item}});
    model->setFinalizing({planning.id});
    // Daily is still the first row, so its remote status is expected before the finalizing one of
    // planning.
    QTRY_COMPARE(texts(window, QStringLiteral("status")),
                 (QStringList{QStringLiteral("Готово · саммари"), QStringLiteral("Сохраняется…")}));

    add(QStringLiteral("Ретро"), QDateTime::currentDateTimeUtc(), 5);
    model->reloadLocal();
    // The new recording starts now, forty days after the others, so it must take the top row.
    // value(0) gives an empty string for an empty list, which keeps the polling harmless.
    QTRY_COMPARE(texts(window, QStringLiteral("title")).value(0), QStringLiteral("Ретро"));
    EXPECT_EQ(texts(window, QStringLiteral("title")).size(), 3);

    if (const QByteArray shot = qgetenv("KALVORO_SCREENSHOT"); !shot.isEmpty())
        window->grabWindow().save(QString::fromLocal8Bit(shot));
}

TEST_F(LibraryWindowTest, EmptyLibraryShowsAHint)
{
    open();
    EXPECT_TRUE(texts(window, QStringLiteral("title")).isEmpty());
    QList<QQuickItem *> labels;
    collect(window->contentItem(), QString(), labels);
    // An item without a text property yields an invalid variant, which reads as an empty string
    // and cannot match.
    const bool hint = std::any_of(labels.cbegin(), labels.cend(),
                                  [](QQuickItem *i) { return i->property("text").toString() == u"Записей пока нет"; });
    EXPECT_TRUE(hint);
}

} // namespace
