/*
 * Checks a layout that sets items left to right and wraps them into rows, first as plain
 * arithmetic through arrangeFlow, then through FlowLayout in real QML windows. An item that would
 * pass the width starts a new row, placed below the tallest item of the row before it plus the
 * spacing. The window tests wait for a non-zero implicit height before they read positions, since
 * the arrangement may come after the window is shown. One resizes the layout to see it arranged
 * again, and the other fills it from a Repeater.
 */
#include "ui/controls/FlowLayout.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace Qt::StringLiterals;

TEST(FlowLayoutTest, ArrangesRowsByTheRules)
{
    const struct
    {
        const char *name;
        QList<QSizeF> sizes;
        // No value means no limit: three items 50 wide stay in one row, 50 + 8 + 50 + 8 + 50 =
        // 166.
        std::optional<qreal> width;
        QList<QPointF> positions;
        // The widest row by the height of all rows. It can exceed the given width, as with the 150
        // wide item in 100.
        QSizeF size;
    } cases[] = {
        {"nothing", {}, 100, {}, {0, 0}},
        {"one row", {{30, 10}, {40, 12}}, 100, {{0, 0}, {38, 0}}, {78, 12}},
        {"exactly fits", {{46, 10}, {46, 10}}, 100, {{0, 0}, {54, 0}}, {100, 10}},
        {"wraps", {{50, 10}, {50, 14}, {20, 10}}, 100, {{0, 0}, {0, 18}, {58, 18}}, {78, 32}},
        {"over-wide first item stays", {{150, 10}, {20, 10}}, 100, {{0, 0}, {0, 18}}, {150, 28}},
        {"over-wide later item gets its own row",
         {{20, 10}, {150, 10}, {20, 10}},
         100,
         {{0, 0}, {0, 18}, {0, 36}},
         {150, 46}},
        {"unlimited width", {{50, 10}, {50, 10}, {50, 10}}, std::nullopt, {{0, 0}, {58, 0}, {116, 0}}, {166, 10}},
    };
    for (const auto &c : cases) {
        // The spacing of 8 applies between items and between rows. In "wraps", 50 + 8 + 50 = 108
        // passes 100, so the second item drops to y = 10 + 8 = 18. The third follows at x = 58,
        // and the height is 18 + 14 = 32. In "exactly fits", 46 + 8 + 46 = 100 is still one row.
        const FlowArrangement arranged = arrangeFlow(c.sizes, c.width, 8);
        EXPECT_EQ(arranged.positions, c.positions) << c.name;
        EXPECT_EQ(arranged.size, c.size) << c.name;
    }
}

TEST(FlowLayoutTest, ChipsInAWindowWrapAndFollowTheWidth)
{
    // Declared first so that it is destroyed last, after the component and the objects made with
    // it.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kalvoro.Controls
        Window {
            width: 200; height: 200; visible: true
            property alias flow: flow
            FlowLayout {
                id: flow
                width: 130
                spacing: 6
                Rectangle { objectName: "a"; implicitWidth: 60; implicitHeight: 20 }
                Rectangle { objectName: "b"; implicitWidth: 60; implicitHeight: 24 }
                Rectangle { objectName: "c"; implicitWidth: 60; implicitHeight: 20 }
                Rectangle { objectName: "wide"; implicitWidth: 300; implicitHeight: 20 }
                Rectangle { objectName: "hidden"; visible: false; implicitWidth: 60; implicitHeight: 20 }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    // create() gives null when the QML does not load, and errorString then says why.
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *flow = root->property("flow").value<QQuickItem *>();
    ASSERT_TRUE(flow);
    auto at = [&](const char *name) { return flow->findChild<QQuickItem *>(QLatin1String(name))->position(); };

    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->implicitHeight() > 0; }));
    EXPECT_EQ(at("a"), QPointF(0, 0));
    // 60 + 6 = 66, and b ends at 126, inside 130. A third chip would end at 192, so c wraps.
    EXPECT_EQ(at("b"), QPointF(66, 0));
    // The first row is as tall as b, 24, plus the spacing of 6.
    EXPECT_EQ(at("c"), QPointF(0, 30));
    EXPECT_EQ(at("wide"), QPointF(0, 56));
    // The wide item ends at 56 + 20 = 76. The hidden one adds nothing: given a row of its own, it
    // would make this 102.
    EXPECT_EQ(flow->implicitHeight(), 76);

    // Wider: the three chips share a row.
    flow->setWidth(200);
    // 3 * 60 + 2 * 6 = 192 fits in 200. Waiting for c to move shows that the new arrangement is in
    // place before the rest is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return at("c") == QPointF(132, 0); }));
    EXPECT_EQ(at("wide"), QPointF(0, 30));
    EXPECT_EQ(flow->implicitHeight(), 50);
}

// Chips made by a Repeater, as the dictionary makes them: the Repeater itself takes no place.
TEST(FlowLayoutTest, ARepeatersChipsStartAtTheEdge)
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kalvoro.Controls
        Window {
            width: 200; height: 200; visible: true
            property alias flow: flow
            FlowLayout {
                id: flow
                width: 130
                spacing: 6
                Repeater {
                    model: 3
                    Rectangle {
                        required property int index
                        objectName: "chip" + index
                        implicitWidth: 62; implicitHeight: 20
                    }
                }
            }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *flow = root->property("flow").value<QQuickItem *>();
    ASSERT_TRUE(flow);
    // The Repeater's items are the layout's child items, not its child objects.
    auto at = [&](const char *name) {
        for (QQuickItem *child : flow->childItems())
            if (child->objectName() == QLatin1String(name))
                return child->position();
        // No expected position is negative, so a missing chip fails the comparison instead of
        // crashing.
        return QPointF(-1, -1);
    };

    // Two 62 px chips and their spacing fill 130 px exactly; the third wraps.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow->implicitHeight() > 0; }));
    // If the Repeater took a place ahead of the chips, even with no width, the spacing would push
    // this one to x = 6.
    EXPECT_EQ(at("chip0"), QPointF(0, 0));
    EXPECT_EQ(at("chip1"), QPointF(68, 0));
    EXPECT_EQ(at("chip2"), QPointF(0, 26));
    EXPECT_EQ(flow->implicitHeight(), 46);
    // The implicit width is that of all chips in one row, 198, even though they are wrapped at
    // 130.
    EXPECT_EQ(flow->implicitWidth(), 3 * 62 + 2 * 6);
}
