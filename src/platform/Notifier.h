#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace kalvoro {

// One desktop notification: its first line, an optional body and the buttons it offers.
struct DesktopNotification
{
    struct Action
    {
        QString key;   // what `actionInvoked` reports
        QString label; // what the button says
        bool operator==(const Action &) const = default;
    };

    QString summary;
    QString body;
    QList<Action> actions;
    // The action a click on the notification itself stands for; empty: none.
    QString defaultAction;
};

// Shows notifications on the desktop. Showing never blocks and never fails loudly: a
// desktop without notifications simply shows nothing.
class Notifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Notifier() override;

    // Shows the notification and returns the key `actionInvoked` names it by.
    virtual quint64 notify(const DesktopNotification &notification) = 0;

Q_SIGNALS:
    // The user chose one of the notification's actions (or clicked it: the default action).
    void actionInvoked(quint64 notification, const QString &action);
};

} // namespace kalvoro
