#pragma once

#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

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

} // namespace kalvoro::test
