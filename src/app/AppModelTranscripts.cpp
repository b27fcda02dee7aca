// What the user does with recordings and their transcripts, and the vault notes.

#include "AppModel.h"

#include "files/AtomicFile.h"
#include "files/FileError.h"
#include "platform/DesktopServices.h"
#include "tasks/Tasks.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {} // namespace

void AppModel::upload(const QList<Recording> &recordings)
{
    QList<Recording> kept;
    for (const Recording &recording : recordings) {
        const RecordingStatus::Kind kind = status(recording).kind;
        if (kind == RecordingStatus::localOnly || kind == RecordingStatus::failed)
            kept.append(recording);
    }
    if (kept.isEmpty())
        return;
    QSet<QString> uploading = m_uploading;
    QSet<QString> checked = m_checked;
    for (const Recording &recording : std::as_const(kept)) {
        uploading.insert(recording.id);
        checked.remove(recording.id);
    }
    setUploading(uploading);
    setChecked(checked);
    runUpload(kept, settings().language());
}

QCoro::Task<void> AppModel::runUpload(QList<Recording> recordings, QString language)
{
    auto alive = m_alive;
    const ServerAPI api = *m_api;
    const std::optional<QString> sentLanguage = language.isEmpty() ? std::nullopt : std::optional(language);
    for (const Recording &recording : std::as_const(recordings)) {
        auto sending = settle(
            alive, api.upload(recording, m_store, sentLanguage),
            [this, &recording](const Transcript &created) {
                try {
                    m_store.update(recording.id, [&created](Recording &r) {
                        r.transcriptID = created.id;
                        return true;
                    });
                } catch (...) {
                    // The service has the transcript; the sync loop matches it by recording id.
                }
                storeTranscript(created.id, created);
            },
            reportForeground());
        co_await sending;
        if (!*alive)
            co_return;
        // Uploading until the service's list has been read once more: without its record the
        // recording would read as local only for a moment, and be announced so.
        auto syncing = sync();
        co_await syncing;
        if (!*alive)
            co_return;
        QSet<QString> uploading = m_uploading;
        uploading.remove(recording.id);
        setUploading(uploading);
    }
    reloadLocal();
    auto refreshing = refreshMe();
    co_await refreshing;
    if (!*alive)
        co_return;
    startSync();
}

bool AppModel::canDelete(const Recording &recording) const
{
    const Recorder::State &state = m_recorder.state();
    if (state.isRecording() && state.recording->id == recording.id)
        return false;
    const RecordingStatus::Kind kind = status(recording).kind;
    return kind != RecordingStatus::saving && kind != RecordingStatus::uploading;
}

void AppModel::deleteRecordings(const QList<Recording> &recordings)
{
    QSet<QString> checked = m_checked;
    for (const Recording &recording : recordings) {
        if (!canDelete(recording))
            continue;
        if (const std::optional<TranscriptListItem> item = remoteItem(recording)) {
            runDeleteTranscript(item->id);
            removeRemoteItem(recording.id);
        }
        try {
            m_store.deleteRecording(recording);
        } catch (...) {
            // The reload below shows what is left.
        }
        checked.remove(recording.id);
    }
    setChecked(checked);
    reloadLocal();
}

QCoro::Task<void> AppModel::runDeleteTranscript(QString transcriptID)
{
    try {
        auto deleting = m_api->deleteTranscript(transcriptID);
        co_await deleting;
    } catch (...) {
        // A transcript left at the service comes back in the next list, matching nothing.
    }
}

void AppModel::rename(const Recording &recording, const QString &title)
{
    const QString trimmed = title.trimmed(); // white space and line breaks at both ends
    if (trimmed.isEmpty())
        return;
    if (!findRecording(recording.id))
        return;
    try {
        m_store.update(recording.id, [&trimmed](Recording &r) {
            r.title = trimmed;
            return true;
        });
    } catch (...) {
    }
    reloadLocal();
    if (const std::optional<TranscriptListItem> item = remoteItem(recording))
        runServiceRename(item->id, trimmed);
}

QCoro::Task<void> AppModel::runServiceRename(QString transcriptID, QString title)
{
    auto alive = m_alive;
    auto renaming = settle(
        alive, m_api->rename(transcriptID, title, {}),
        [this](const Transcript &renamed) { storeTranscript(renamed.id, renamed); },
        [](const std::exception_ptr &) {
            // The service keeps its title until a later rename succeeds.
        });
    co_await renaming;
    if (!*alive)
        co_return;
    auto syncing = sync();
    co_await syncing;
}

void AppModel::renameSpeaker(const Recording &recording, const QString &speakerID, const QString &label)
{
    const std::optional<TranscriptListItem> item = remoteItem(recording);
    if (!item)
        return;
    const QString trimmed = label.trimmed();
    if (trimmed.isEmpty())
        return;
    runRenameSpeaker(item->id, speakerID, trimmed);
}

QCoro::Task<void> AppModel::runRenameSpeaker(QString transcriptID, QString speakerID, QString label)
{
    return settle(
        m_alive, m_api->rename(transcriptID, std::nullopt, {{speakerID, label}}),
        [this, transcriptID](const Transcript &renamed) { storeTranscript(transcriptID, renamed); },
        reportForeground());
}

void AppModel::requestSummary(const Recording &recording)
{
    if (const std::optional<TranscriptListItem> item = remoteItem(recording))
        runRequestSummary(item->id);
}

QCoro::Task<void> AppModel::runRequestSummary(QString transcriptID)
{
    return settle(
        m_alive, m_api->requestSummary(transcriptID),
        [this, transcriptID](const Transcript &requested) {
            storeTranscript(transcriptID, requested);
            startSync(); // the next pass at once, then every few seconds while it is prepared
        },
        reportForeground());
}

QCoro::Task<QString> AppModel::markdown(Recording recording)
{
    const std::optional<TranscriptListItem> item = remoteItem(recording);
    if (!item)
        throw ServerError::rejected(u"Запись ещё не транскрибирована"_s);
    auto fetching = m_api->markdown(item->id);
    QString text = co_await fetching;
    co_return text;
}

void AppModel::copyText(const QString &text)
{
    m_env.desktop->setClipboardText(text);
}

void AppModel::revealFolder(const Recording &recording)
{
    m_env.desktop->revealFile(QDir(m_store.root()).filePath(recording.id));
}

void AppModel::copyMarkdown(const Recording &recording)
{
    runCopyMarkdown(recording);
}

QCoro::Task<void> AppModel::runCopyMarkdown(Recording recording)
{
    return settle(
        m_alive, markdown(std::move(recording)), [this](const QString &text) { m_env.desktop->setClipboardText(text); },
        reportForeground());
}

QCoro::Task<QString> AppModel::exportToVault(Recording recording)
{
    auto alive = m_alive;
    const std::optional<QString> vault = settings().vaultPath();
    if (!vault)
        throw ServerError::rejected(u"Выберите папку Obsidian в настройках"_s);

    const QString templateText = settings().filenameTemplate();
    auto fetching = markdown(recording);
    const QString text = co_await fetching;

    const QString name = Exporter::filename(templateText, recording.title, recording.startedAt);
    const QString path = QDir(*vault).filePath(name);
    // Name the missing folder rather than the temporary file the write would report.
    if (!QFileInfo(*vault).isDir())
        throw FileError(u"Папка «%1» не найдена"_s.arg(QDir::toNativeSeparators(*vault)),
                        u"Выберите папку Obsidian заново в настройках."_s);
    // A link in the note's place (even a dangling one) may lead out of the vault: it is
    // neither followed nor replaced, and the user decides what to do with it.
    if (QFileInfo(path).isSymLink())
        throw FileError(u"«%1» — ссылка на другой файл; заметка не записана"_s.arg(QDir::toNativeSeparators(path)),
                        u"Уберите ссылку из папки или поменяйте шаблон имени заметки в настройках."_s);
    if (const std::optional<QString> failure = writeAtomically(path, text.toUtf8()))
        throw FileError(u"Не удалось записать «%1»: %2"_s.arg(QDir::toNativeSeparators(path), *failure));

    if (*alive) {
        if (findRecording(recording.id)) {
            try {
                m_store.update(recording.id, [](Recording &r) {
                    r.exportedAt = QDateTime::currentDateTimeUtc();
                    return true;
                });
            } catch (...) {
                // The note is written; only the stamp is missing.
            }
            reloadLocal();
        }
    }
    co_return path;
}

void AppModel::exportToVaultReporting(const Recording &recording)
{
    runExportReporting(recording);
}

QCoro::Task<void> AppModel::runExportReporting(Recording recording)
{
    return settle(
        m_alive, exportToVault(std::move(recording)), [this](const QString &path) { m_env.desktop->revealFile(path); },
        reportForeground());
}

QString Exporter::filename(const QString &templateText, const QString &title, const QDateTime &date)
{
    const QString pattern = templateText.isEmpty() ? defaultTemplate.toString() : templateText;
    const QString day = date.toLocalTime().toString(u"yyyy-MM-dd"_s);

    // The date first: a "{date}" inside the title stays as it is.
    QString name = QString(pattern).replace(u"{date}"_s, day).replace(u"{title}"_s, title);

    static constexpr QStringView forbidden = u"/\\:?%*|\"<>";
    for (QChar &c : name)
        if (forbidden.contains(c))
            c = u'-';
    if (!name.toLower().endsWith(u".md"_s))
        name += u".md"_s;
    return name;
}

} // namespace kalvoro
