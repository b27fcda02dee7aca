/*
 * Maps a recording's status to how the interface presents it: a kind for QML, a colour tone, a
 * weight and a label. Each function works from the status alone and keeps no state. The switches
 * have no default case; the return after each one covers a value outside the listed kinds.
 */
#include "StatusText.h"

namespace kalvoro::ui {

Status::Kind statusKind(const RecordingStatus &status)
{
    switch (status.kind) {
    case RecordingStatus::saving:
        return Status::Kind::Saving;
    case RecordingStatus::localOnly:
        return Status::Kind::LocalOnly;
    case RecordingStatus::uploading:
        return Status::Kind::Uploading;
    case RecordingStatus::queued:
        return Status::Kind::Queued;
    case RecordingStatus::processing:
        return Status::Kind::Processing;
    case RecordingStatus::done:
        return Status::Kind::Done;
    case RecordingStatus::failed:
        return Status::Kind::Failed;
    }
    return Status::Kind::LocalOnly;
}

Status::Tone statusTone(const RecordingStatus &status)
{
    switch (status.kind) {
    case RecordingStatus::saving:
    case RecordingStatus::localOnly:
        return Status::Tone::Secondary;
    case RecordingStatus::uploading:
    case RecordingStatus::queued:
    case RecordingStatus::processing:
        return Status::Tone::Warning;
    case RecordingStatus::done:
        return Status::Tone::Success;
    case RecordingStatus::failed:
        return Status::Tone::Record;
    }
    return Status::Tone::Secondary;
}

bool statusStrong(const RecordingStatus &status)
{
    // These two kinds are the ones statusTone gives the Secondary tone, so weight and colour set
    // the same statuses apart. Keep both functions in step when a kind is added.
    return status.kind != RecordingStatus::saving && status.kind != RecordingStatus::localOnly;
}

QString statusText(const RecordingStatus &status, bool shortForm)
{
    switch (status.kind) {
    case RecordingStatus::saving:
        return QStringLiteral("Сохраняется…");
    case RecordingStatus::localOnly:
        return shortForm ? QStringLiteral("На компьютере") : QStringLiteral("Только на компьютере");
    case RecordingStatus::uploading:
        return QStringLiteral("Загружается…");
    case RecordingStatus::queued:
    case RecordingStatus::processing:
        // Both kinds share one label, so LiveAnnouncer, which compares label texts, stays silent
        // when a queued recording starts processing.
        return shortForm ? QStringLiteral("В работе") : QStringLiteral("Транскрибируется…");
    case RecordingStatus::done:
        // Only the long form tells whether there is a summary, so one appearing on a finished
        // recording changes that label and leaves the short one alone.
        return status.summary && !shortForm ? QStringLiteral("Готово · саммари") : QStringLiteral("Готово");
    case RecordingStatus::failed:
        return QStringLiteral("Ошибка");
    }
    // announcementFor takes an empty label as nothing to say.
    return {};
}

} // namespace kalvoro::ui
