/*
 * Turns model changes into sentences for a screen reader, spoken one at a time. A model signal
 * posts a single look, which takes a snapshot, compares it with the previous one through
 * announcementFor and hands the result to announce. That speaks at once when the hold timer is
 * idle and queues otherwise. Speaking starts the timer, and its timeout speaks the next sentence
 * in the queue.
 */
#include "LiveAnnouncer.h"

#include "AccessibleActions.h"
#include "ui/core/StatusText.h"

#include <QAccessible>

namespace kalvoro::ui {

AnnouncedState AnnouncedState::of(AppModel &model, const AnnouncedState &previous)
{
    AnnouncedState state;
    // Carried over while nothing records, so announcementFor still knows which recording was the
    // last one made after it has stopped.
    state.recordingID = previous.recordingID;
    if (const Recorder::State recorder = model.recorder().state(); recorder.recording) {
        state.recording = true;
        state.recordingID = recorder.recording->id;
    }
    if (const std::optional<QString> &selected = model.selectedID()) {
        state.selectedID = *selected;
        if (const Recording *record = model.findRecording(*selected))
            state.selectedStatus = statusText(model.status(*record), false);
    }
    if (const std::optional<UserFacingError> &problem = model.problem()) {
        state.problemID = problem->id;
        state.problemTitle = problem->title;
    }
    return state;
}

QString announcementFor(const AnnouncedState &before, const AnnouncedState &after)
{
    // Compared by id, so a second error with the same title still counts as new.
    if (!after.problemID.isNull() && after.problemID != before.problemID && !after.problemTitle.isEmpty())
        return after.problemTitle;
    if (after.recording && (!before.recording || after.recordingID != before.recordingID))
        return QStringLiteral("Идёт запись");
    if (after.selectedStatus.isEmpty() || after.selectedID.isEmpty())
        return {};
    if (after.recording && after.selectedID == after.recordingID)
        return {};
    if (after.selectedID == before.selectedID)
        return after.selectedStatus != before.selectedStatus ? after.selectedStatus : QString();
    // The stop selects the recording it made, maybe a turn after the recorder has stopped.
    const bool stoppedAndSelected = !after.recording && after.selectedID == after.recordingID;
    // Example: recording A stops in one look with nothing selected, which says nothing. The next
    // look finds A selected and equal to the remembered recordingID, so its status is spoken.
    return stoppedAndSelected ? after.selectedStatus : QString();
}

LiveAnnouncer::LiveAnnouncer(QQuickItem *parent) : QQuickItem(parent)
{
    m_hold.setSingleShot(true);
    m_hold.setInterval(1000);
    connect(&m_hold, &QTimer::timeout, this, &LiveAnnouncer::sayNext);
}

void LiveAnnouncer::setHoldMs(int ms)
{
    if (ms == m_hold.interval())
        return;
    m_hold.setInterval(ms);
    Q_EMIT holdMsChanged();
}

void LiveAnnouncer::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &now) {
        // The baseline: whatever already holds when the model is attached is not announced, only
        // later changes.
        m_seen = AnnouncedState::of(now, {});
        m_model.connect({&AppModel::recordingStateChanged, &AppModel::selectedIDChanged, &AppModel::recordingsChanged,
                         &AppModel::finalizingChanged, &AppModel::uploadingChanged, &AppModel::remoteChanged,
                         &AppModel::transcriptsChanged, &AppModel::problemChanged},
                        &LiveAnnouncer::scheduleLook);
    });
    if (changed)
        Q_EMIT appModelChanged();
}

void LiveAnnouncer::componentComplete()
{
    QQuickItem::componentComplete();
    if (QObject *attached = detail::accessibleAttached(this, true))
        attached->setProperty("role", QVariant::fromValue(QAccessible::Notification));
}

void LiveAnnouncer::announce(const QString &text)
{
    if (text.isEmpty())
        return;
    if (!m_hold.isActive()) {
        say(text);
        return;
    }
    // Compared with the sentence that would be heard just before this one. While "A" is held and
    // "B" waits, another "B" is dropped, but another "A" is queued.
    if ((m_waiting.isEmpty() ? m_text : m_waiting.last()) != text)
        m_waiting.append(text);
}

void LiveAnnouncer::sayNext()
{
    if (!m_waiting.isEmpty())
        say(m_waiting.takeFirst());
}

void LiveAnnouncer::say(const QString &text)
{
    if (m_text != text) {
        m_text = text;
        Q_EMIT textChanged();
    }
    // The attached object reports the new name itself (and nothing when it is the same).
    if (QObject *attached = detail::accessibleAttached(this, true))
        attached->setProperty("name", text);
    if (QAccessible::isActive()) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
    // Started even with nothing waiting, so a sentence arriving soon after still has to wait. A
    // timeout with an empty queue leaves the timer idle, and the next announcement is immediate.
    m_hold.start();
}

void LiveAnnouncer::scheduleLook()
{
    if (m_lookPending)
        return;
    m_lookPending = true;
    // Posted, not timed: posted events run in order before any timer, so the look comes before
    // the answers of work this turn started (a short recording's saving may be over by then).
    QMetaObject::invokeMethod(this, &LiveAnnouncer::look, Qt::QueuedConnection);
}

void LiveAnnouncer::look()
{
    // Cleared before the work, so a change signalled from here on posts another look.
    m_lookPending = false;
    // The model may have been destroyed or detached between the posting and this call.
    if (!m_model)
        return;
    const AnnouncedState now = AnnouncedState::of(*m_model, m_seen);
    const QString sentence = announcementFor(m_seen, now);
    // Stored even when the sentence is empty, so the next look compares against the latest state
    // and not an older one.
    m_seen = now;
    announce(sentence);
}

} // namespace kalvoro::ui
