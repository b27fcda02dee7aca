// The detail pane's state object with the real model; which focused item keeps Space.

#include "ui/detail/RecordingDetail.h"
#include "app/AppSettings.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// The stored 1e308 reaches the player as 2.0, while the setting still reads 1e308 afterwards, so
// clamping happens on the way to the player and is not written back. Only setRate stores a value,
// here 1.25. The setting is in place before the model starts and the detail is attached.
TEST(RecordingDetail, AStoredSpeedOutOfRangeIsClampedForUseAndKeptUntilTheUserChoosesOne)
{
    ModelHarness harness;
    harness.settings.setDouble(SettingsKey::playbackRate, 1e308);
    AppModel &model = harness.start();
    ui::RecordingDetail detail;
    detail.setAppModel(&model);

    EXPECT_EQ(detail.player()->rate(), 2.0);
    EXPECT_EQ(harness.settings.doubleValue(SettingsKey::playbackRate), 1e308);

    detail.player()->setRate(1.25);
    EXPECT_EQ(harness.settings.doubleValue(SettingsKey::playbackRate), 1.25);
}

// The player offers a choice of tracks only when there are two: an import has one.
TEST(RecordingDetail, OffersTheTrackChoiceOnlyForARecordingWithBothTracks)
{
    ModelHarness harness;
    LibraryStore store(harness.libraryRoot());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case
    {
        bool hasMic, hasSystem, choice;
    };
    // Each stored id with the answer expected for it.
    QList<std::pair<QString, bool>> made;
    for (const Case &c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        // The list grows by one each round, so the three recordings start 0, 1 and 2 seconds after
        // the same instant and no two share a start time.
        Recording r = store.create(u"Запись"_s, now.addSecs(made.size()));
        r.hasMic = c.hasMic;
        r.hasSystem = c.hasSystem;
        store.save(r);
        made.append({r.id, c.choice});
    }
    AppModel &model = harness.start();
    ui::RecordingDetail detail;
    detail.setAppModel(&model);
    for (const auto &[id, choice] : made) {
        // One detail object goes through all three recordings, so the answer has to follow the id:
        // true for the first, then false for a system track alone and for a microphone track
        // alone.
        detail.setRecordingID(id);
        EXPECT_EQ(detail.hasBothTracks(), choice) << id.toStdString();
    }
}

} // namespace

namespace {

TEST(RecordingDetail, SpaceBelongsToTextsTheListAndControlsReachedFromTheKeyboard)
{
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        Window {
            width: 300
            height: 300
            visible: true
            Column {
                Button { objectName: "button"; text: "Кнопка" }
                TextField { objectName: "field" }
                TextField { objectName: "readOnly"; readOnly: true }
                ListView { objectName: "recordingList"; width: 10; height: 10 }
            }
        })");
    // QML that fails to load leaves no root object, and first() below must not run on an empty
    // list.
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto item = [&](const char *name) { return window->findChild<QQuickItem *>(QString::fromLatin1(name)); };

    struct Case
    {
        const char *item;
        Qt::FocusReason reason;
        bool takes;
    };
    // In this order: a button clicked has no visual focus until Tab brings the focus back to it.
    for (const Case &c : {Case{"button", Qt::MouseFocusReason, false}, Case{"field", Qt::MouseFocusReason, true},
                          Case{"button", Qt::TabFocusReason, true}, Case{"readOnly", Qt::TabFocusReason, false},
                          Case{"recordingList", Qt::MouseFocusReason, true}}) {
        // The reason decides the button's visualFocus: false after a mouse reason, true after Tab.
        // A ListView has no such property, so the lookup yields an invalid variant that reads as
        // false; the list takes Space all the same. The read-only field does not, even when
        // reached with Tab.
        item(c.item)->forceActiveFocus(c.reason);
        QQuickItem *focused = window->activeFocusItem();
        EXPECT_EQ(ui::RecordingDetail::takesSpace(focused, focused->property("visualFocus").toBool()), c.takes)
            << c.item << " " << c.reason;
    }
    // With no focused item the answer is false, even if the second argument claims visual focus.
    EXPECT_FALSE(ui::RecordingDetail::takesSpace(nullptr, true));
}

} // namespace
