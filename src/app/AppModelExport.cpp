// The transcript taken out of the app: files in the usual formats and plain text to paste.

#include "AppModel.h"

#include "files/AtomicFile.h"
#include "platform/DesktopServices.h"
#include "tasks/Tasks.h"

using namespace Qt::StringLiterals;

namespace kalvoro {

// Takes a recording's transcript out of the app as a file or as clipboard text. finishedTranscript
// supplies it, from m_transcripts when a finished one is held and from the service otherwise;
// Markdown alone goes through markdown() instead. The coroutines throw on failure, and the callers
// that report to the user pass them to settle, which hands the failure to reportForeground.
QCoro::Task<Transcript> AppModel::finishedTranscript(Recording recording)
{
    const std::optional<TranscriptListItem> item = remoteItem(recording);
    if (!item || item->status != TranscriptStatus::done)
        throw ServerError::rejected(u"Запись ещё не транскрибирована"_s);
    // The held copy can be older than the list item: held as processing while the item already
    // says done, it is fetched again.
    if (const auto held = m_transcripts.constFind(item->id);
        held != m_transcripts.cend() && held->status == TranscriptStatus::done)
        co_return *held;
    // Copied before the suspension, since the model may be gone when the fetch resumes; the caller
    // then still gets the transcript, but nothing is stored.
    auto alive = m_alive;
    const QString id = item->id;
    auto fetching = m_api->transcript(id);
    Transcript fetched = co_await fetching;
    if (*alive)
        storeTranscript(id, fetched);
    co_return fetched;
}

QCoro::Task<QString> AppModel::exportTranscript(Recording recording, TranscriptExport::Format format, QString path)
{
    QString text;
    if (format == TranscriptExport::Format::markdown) {
        auto fetching = markdown(recording);
        text = co_await fetching;
    } else {
        auto fetching = finishedTranscript(recording);
        const Transcript transcript = co_await fetching;
        text = format == TranscriptExport::Format::srt   ? TranscriptExport::srt(transcript)
               : format == TranscriptExport::Format::vtt ? TranscriptExport::vtt(transcript)
                                                         : TranscriptExport::plainText(transcript);
    }
    // Reached only once the whole text exists, so a failed fetch leaves the file at the path
    // untouched.
    writeUserFile(path, text.toUtf8());
    co_return path;
}

void AppModel::exportTranscriptReporting(const Recording &recording, TranscriptExport::Format format,
                                         const QString &path)
{
    settle(
        m_alive, exportTranscript(recording, format, path), [](const QString &) {}, reportForeground());
}

void AppModel::copyTranscriptText(const Recording &recording)
{
    runCopyTranscriptText(recording);
}

QCoro::Task<void> AppModel::runCopyTranscriptText(Recording recording)
{
    return settle(
        m_alive, finishedTranscript(std::move(recording)),
        [this](const Transcript &transcript) {
            m_env.desktop->setClipboardText(TranscriptExport::plainText(transcript));
        },
        reportForeground());
}

} // namespace kalvoro
