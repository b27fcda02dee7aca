/*
 * Maps a recording's status to the label that lists show, with a shorter wording for some kinds on
 * request.
 */
#include "StatusText.h"

namespace kalvoro::ui {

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
        return shortForm ? QStringLiteral("В работе") : QStringLiteral("Транскрибируется…");
    case RecordingStatus::done:
        // The summary is mentioned only in the long form, so a finished recording with a summary
        // still reads "Готово" in a narrow list.
        return status.summary && !shortForm ? QStringLiteral("Готово · саммари") : QStringLiteral("Готово");
    case RecordingStatus::failed:
        return QStringLiteral("Ошибка");
    }
    return {};
}

} // namespace kalvoro::ui
