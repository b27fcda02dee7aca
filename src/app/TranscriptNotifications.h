#pragma once

#include "AppModel.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace kalvoro {

class Notifier;

// Tells the desktop when a sent recording's transcript or summary is ready, or the
// transcript failed, as the sync loop sees it happen; "Открыть" brings that recording
// forward. Quiet while the "notifications" setting is off.
class TranscriptNotifications : public QObject
{
    Q_OBJECT
public:
    static constexpr auto openAction = "open";

    // `open` shows a recording in the library window.
    TranscriptNotifications(AppModel &model, Notifier &notifier, std::function<void(const QString &)> open,
                            QObject *parent = nullptr);

    // The notification for one change; nothing when the setting is off or the recording is gone.
    void announce(const QString &recordingID, TranscriptChange change);

    // The notification's first line: "Транскрипт готов: <title>" and its two siblings.
    static QString summary(TranscriptChange change, const QString &title);

private:
    void actionInvoked(quint64 notification, const QString &action);

    AppModel &m_model;
    Notifier &m_notifier;
    std::function<void(const QString &)> m_open;
    // Each notification shown → its recording.
    QHash<quint64, QString> m_recordings;
};

} // namespace kalvoro
