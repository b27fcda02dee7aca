#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// What of the model a screen reader hears about without moving the focus.
struct AnnouncedState
{
    bool recording = false;
    QString recordingID; // the recording under way, or else the last one made
    QString selectedID;
    QString selectedStatus; // the selected recording's status as the detail pane writes it
    QUuid problemID;
    QString problemTitle;

    // The model now, remembering the last recording made from `previous`.
    static AnnouncedState of(AppModel &model, const AnnouncedState &previous);
};

// The sentence for the change from `before` to `after`; empty when nothing is worth saying. A new
// problem outranks everything; then the start of a recording; then the selected recording's
// status, when it changes in place or when the stop of a recording selects it. Choosing another
// recording is the user's own act and says nothing; the recording under way is "Идёт запись"
// until it stops.
QString announcementFor(const AnnouncedState &before, const AnnouncedState &after);

// A screen reader's live region over the model: an item with the accessible role of a
// notification whose name is the last announcement. Each announcement changes the name
// (AT-SPI object:property-change:accessible-name) and reports the item as showing again
// (object:state-changed:showing), which is what screen readers speak a notification on.
// Changes of one event-loop turn are weighed together, so a stop that also selects and saves
// the recording says one thing. Each announcement stays the name for `holdMs` before the next
// replaces it: the events carry no words, and a screen reader reads the name when it gets to
// the event.
class LiveAnnouncer : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(int holdMs READ holdMs WRITE setHoldMs NOTIFY holdMsChanged)

public:
    explicit LiveAnnouncer(QQuickItem *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    QString text() const { return m_text; }
    int holdMs() const { return m_hold.interval(); }
    void setHoldMs(int ms);

    // Says `text` now, whatever the model does.
    Q_INVOKABLE void announce(const QString &text);

Q_SIGNALS:
    void appModelChanged();
    void textChanged();
    void holdMsChanged();

protected:
    void componentComplete() override;

private:
    void scheduleLook();
    void look();
    void say(const QString &text);
    void sayNext();

    ModelBinding<LiveAnnouncer> m_model{this};
    AnnouncedState m_seen;
    QString m_text;
    bool m_lookPending = false;
    QStringList m_waiting;
    QTimer m_hold;
};

} // namespace kalvoro::ui
