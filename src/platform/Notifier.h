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

    // Plain text, both; the notifier keeps a server from reading either as markup.
    QString summary;
    QString body;
    QList<Action> actions;
    // The action a click on the notification itself stands for; empty: none.
    QString defaultAction;
    // Stays on screen until the user or `close` takes it away, instead of timing out: a
    // question that waits for its answer.
    bool persistent = false;
};

// Shows notifications on the desktop. Showing never blocks and never fails loudly: a
// desktop without notifications simply shows nothing, and says so through `closed`.
class Notifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Notifier() override;

    // Shows the notification and returns the key (never 0) the signals name it by.
    virtual quint64 notify(const DesktopNotification &notification) = 0;
    // Takes the notification away; nothing is reported about it after this. Works at any
    // time, also before the desktop has put it on screen; an unknown key is ignored.
    virtual void close(quint64 notification) = 0;

Q_SIGNALS:
    // The user chose one of the notification's actions (or clicked it: the default action).
    // The desktop may close it afterwards, which `closed` then reports.
    void actionInvoked(quint64 notification, const QString &action);
    // The notification went away without `close`: the user dismissed it, it expired, the
    // desktop closed it for a reason of its own, or it could not be shown at all (no
    // notification server, or the server refused it). At most once per notification, and
    // never from within `notify`.
    void closed(quint64 notification);
};

} // namespace kalvoro
