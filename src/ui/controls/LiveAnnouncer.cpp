#include "LiveAnnouncer.h"

#include "AccessibleActions.h"
#include "ui/core/StatusText.h"

#include <QAccessible>
#include <QTimer>

namespace kalvoro::ui {

AnnouncedState AnnouncedState::of(AppModel &model)
{
    AnnouncedState state;
    if (const Recorder::State recorder = model.recorder().state(); recorder.recording)
        state.recordingID = recorder.recording->id;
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
    if (!after.problemID.isNull() && after.problemID != before.problemID && !after.problemTitle.isEmpty())
        return after.problemTitle;
    if (!after.recordingID.isEmpty() && after.recordingID != before.recordingID)
        return QStringLiteral("Идёт запись");
    if (after.selectedStatus.isEmpty())
        return {};
    const bool sameRecording = !after.selectedID.isEmpty() && after.selectedID == before.selectedID;
    if (sameRecording && after.selectedStatus != before.selectedStatus)
        return after.selectedStatus;
    const bool stoppedAndSelected = after.selectedID != before.selectedID && !before.recordingID.isEmpty() &&
                                    after.selectedID == before.recordingID && after.recordingID.isEmpty();
    if (stoppedAndSelected)
        return after.selectedStatus;
    return {};
}

LiveAnnouncer::LiveAnnouncer(QQuickItem *parent) : QQuickItem(parent) {}

void LiveAnnouncer::setAppModel(AppModel *model)
{
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        m_seen = AnnouncedState::of(*m_model);
        for (auto signal : {&AppModel::recordingStateChanged, &AppModel::selectedIDChanged,
                            &AppModel::recordingsChanged, &AppModel::finalizingChanged, &AppModel::uploadingChanged,
                            &AppModel::remoteChanged, &AppModel::transcriptsChanged, &AppModel::problemChanged})
            connect(m_model, signal, this, &LiveAnnouncer::scheduleLook);
    }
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
}

void LiveAnnouncer::scheduleLook()
{
    if (m_lookPending)
        return;
    m_lookPending = true;
    QTimer::singleShot(0, this, &LiveAnnouncer::look);
}

void LiveAnnouncer::look()
{
    m_lookPending = false;
    if (!m_model)
        return;
    const AnnouncedState now = AnnouncedState::of(*m_model);
    const QString sentence = announcementFor(m_seen, now);
    m_seen = now;
    announce(sentence);
}

} // namespace kalvoro::ui
