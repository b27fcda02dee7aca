#pragma once

#include <QDir>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>

namespace kalvoro::test {

// The visible items under `item` with this object name (every visible item for an empty
// name), depth first.
inline void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    if (name.isEmpty() || item->objectName() == name)
        out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, name, out);
}

// The first visible item with this object name, or null.
inline QQuickItem *findVisible(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> items;
    collect(window->contentItem(), name, items);
    return items.value(0);
}

// The texts of the visible labels with this object name, top to bottom.
inline QStringList texts(QQuickWindow *window, const QString &name)
{
    QList<QQuickItem *> items;
    collect(window->contentItem(), name, items);
    std::sort(items.begin(), items.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    QStringList out;
    for (QQuickItem *item : items)
        out << item->property("text").toString();
    return out;
}

// The centre of an item in its window's coordinates, for clicks.
inline QPoint centre(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Clicks the `which`-th visible item with this object name; false when there is none.
inline bool clickNamed(QQuickWindow *window, const QString &name, int which = 0)
{
    QList<QQuickItem *> items;
    collect(window->contentItem(), name, items);
    if (which < 0 || which >= items.size())
        return false;
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(items[which]));
    return true;
}

// Types `text` into the window's focused item, one character at a time (any script).
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Where the screenshots for a person to look at go: the folder KALVORO_SCREENSHOTS names,
// made when missing; empty when none is named.
inline QString screenshotFolder()
{
    const QString folder = qEnvironmentVariable("KALVORO_SCREENSHOTS");
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    return folder;
}

} // namespace kalvoro::test
