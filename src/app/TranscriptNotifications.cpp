/*
 * Carries a change in the model to a desktop notification and the user's click back to the
 * recording. `announce` stores the recording's id under the number the notifier returns;
 * `actionInvoked` looks it up there, and a closed notification drops its entry. Recordings are
 * remembered by id, not by pointer, and looked up again on a click, since one may be deleted in
 * between.
 */
#include "TranscriptNotifications.h"

#include "platform/Notifier.h"

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// Older notifications have long left the screen; their actions no longer need a recording.
constexpr qsizetype mostRemembered = 64;

} // namespace

// An empty `open` is allowed: the action then does nothing.
TranscriptNotifications::TranscriptNotifications(AppModel &model, Notifier &notifier,
                                                 std::function<void(const QString &)> open, QObject *parent)
    : QObject(parent), m_model(model), m_notifier(notifier), m_open(std::move(open))
{
    connect(&m_model, &AppModel::transcriptChangeSeen, this, &TranscriptNotifications::announce);
    connect(&m_notifier, &Notifier::actionInvoked, this, &TranscriptNotifications::actionInvoked);
    // Gone from the screen: its action can no longer come.
    connect(&m_notifier, &Notifier::closed, this, [this](quint64 notification) { m_recordings.remove(notification); });
}

QString TranscriptNotifications::summary(TranscriptChange change, const QString &title)
{
    switch (change) {
    case TranscriptChange::transcriptReady:
        return u"Транскрипт готов: %1"_s.arg(title);
    case TranscriptChange::summaryReady:
        return u"Саммари готово: %1"_s.arg(title);
    case TranscriptChange::failed:
        break;
    }
    // Outside the switch, so the function returns a text whatever the value.
    return u"Не удалось транскрибировать: %1"_s.arg(title);
}

void TranscriptNotifications::announce(const QString &recordingID, TranscriptChange change)
{
    if (!m_model.settings().notifications())
        return;
    const Recording *recording = m_model.findRecording(recordingID);
    if (!recording)
        return;

    DesktopNotification notification;
    notification.summary = summary(change, recording->title);
    // A failure says why when the service did.
    if (change == TranscriptChange::failed) {
        const RecordingStatus status = m_model.status(*recording);
        notification.body = status.message.value_or(QString());
    }
    const QString open = QString::fromLatin1(openAction);
    // The button and the default action share one name, so `actionInvoked` has a single action to
    // recognise.
    notification.actions = {{open, u"Открыть"_s}};
    notification.defaultAction = open;

    const quint64 key = m_notifier.notify(notification);
    // Making room before the insert keeps the map at 64 entries or fewer.
    if (m_recordings.size() >= mostRemembered)
        m_recordings.erase(m_recordings.begin());
    m_recordings.insert(key, recordingID);
}

void TranscriptNotifications::actionInvoked(quint64 notification, const QString &action)
{
    // Numbers not in the map, such as those of closed notifications, are ignored.
    const auto found = m_recordings.constFind(notification);
    if (found == m_recordings.cend() || action != QLatin1StringView(openAction))
        return;
    // Deleted since: nothing to open.
    if (m_model.findRecording(*found) && m_open)
        m_open(*found);
}

} // namespace kalvoro
