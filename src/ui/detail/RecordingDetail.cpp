/*
 * Holds copies of one recording, its status and its transcript, and derives the pane's properties
 * from them. Setting the model or the id, and the model signals followed here, all end in
 * refresh(), which takes the copies anew, hands the transcript to both speaker lists, announces
 * the change and then lets the model and the player load if the load key has moved. The commands
 * pass the held recording to the model, which does the work. A recording is held only after
 * refresh() found it in a model, so most commands test just m_recording.
 */
#include "RecordingDetail.h"

#include "DetailText.h"
#include "app/Format.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <iterator>
#include <utility>

namespace kalvoro::ui {

RecordingDetail::RecordingDetail(QObject *parent) : QObject(parent)
{
    // With 12 chips, speakers 0 to 11 go to the first list and those from 12 on to the second. The
    // ranges must be set before the first transcript, as setRange() does not rebuild rows.
    m_speakers.setRange(0, chipsShown);
    m_moreSpeakers.setRange(chipsShown, -1);
    // The speed chosen in one pane is where the next one starts, also after a restart.
    connect(&m_player, &PlayerModel::rateChanged, this, [this] {
        // Speeds that come from the settings are not written back, neither while they are applied
        // nor when the value is already the stored one.
        if (m_model && !m_applyingStoredRate && m_model->settings().playbackRate() != m_player.rate())
            m_model->settings().setPlaybackRate(m_player.rate());
    });
}

void RecordingDetail::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &now) {
        // The flag must cover setRate(), because rateChanged arrives during that call and would
        // store the player's nearest speed over the chosen one.
        m_applyingStoredRate = true;
        m_player.setRate(now.settings().playbackRate());
        m_applyingStoredRate = false;
        m_model.connect({&AppModel::recordingsChanged, &AppModel::finalizingChanged, &AppModel::uploadingChanged,
                         &AppModel::remoteChanged, &AppModel::transcriptsChanged, &AppModel::meChanged,
                         &AppModel::recordingStateChanged},
                        &RecordingDetail::refresh);
    });
    if (!changed)
        return;
    // Refreshed before the signal, so that bindings which read again find the new model's data.
    refresh();
    Q_EMIT appModelChanged();
}

void RecordingDetail::setRecordingID(const QString &id)
{
    if (m_id == id)
        return;
    m_id = id;
    // Another recording: what was playing stops at once, before its tracks are replaced.
    m_player.pause();
    refresh();
    // The id shares its notify signal with the model property.
    Q_EMIT appModelChanged();
}

void RecordingDetail::refresh()
{
    // Everything held is dropped first: if the model no longer has the id, the pane ends up with
    // no recording and no transcript. The old transcript is kept aside for the comparison below.
    m_recording.reset();
    std::optional<Transcript> previous = std::exchange(m_transcript, std::nullopt);
    // The recording is copied, since a pointer into the model's data may not outlive its next
    // change.
    if (const Recording *found = m_model ? m_model->findRecording(m_id) : nullptr)
        m_recording = *found;
    if (m_recording) {
        m_status = m_model->status(*m_recording);
        m_transcript = m_model->transcript(*m_recording);
    } else {
        m_status = {};
    }
    m_speakers.setTranscript(m_transcript);
    m_moreSpeakers.setTranscript(m_transcript);
    // Most changes of the model leave the transcript as it was: compared once here, not by
    // every view that shows it.
    if (previous != m_transcript)
        Q_EMIT transcriptChanged();
    Q_EMIT changed();
    // The tab itself is unchanged, but regenerateOffered notifies through this signal and depends
    // on the summary, which may just have been finished.
    Q_EMIT tabChanged();

    // The model hears once per key which recording is shown: another recording, a rewritten
    // length, the end of saving.
    if (m_recording && loadKey() != m_loadedKey) {
        // Stored before the call: if showDetail() makes the model emit a followed signal at once,
        // the nested refresh() sees a matching key and does not call it again.
        m_loadedKey = loadKey();
        m_model->showDetail(m_recording->id);
    }
    // The tracks are opened once their saving has ended, and again when it rewrites them.
    if (m_recording && m_status.kind != RecordingStatus::saving && loadKey() != m_playerKey) {
        // The player has its own key because it lags behind during saving. For a 60 second
        // recording the model is told at "id|60|true" and again at "id|60|false", while the player
        // loads at the second only.
        m_playerKey = loadKey();
        m_player.load(*m_recording, m_model->store());
    }
}

bool RecordingDetail::typingInto(QObject *focusItem)
{
    // TextField and TextInput are a QQuickTextInput, TextArea and TextEdit a QQuickTextEdit;
    // a read-only one (selectable transcript text) takes no typing.
    return focusItem && (focusItem->inherits("QQuickTextInput") || focusItem->inherits("QQuickTextEdit")) &&
           !focusItem->property("readOnly").toBool();
}

bool RecordingDetail::takesSpace(QObject *focusItem, bool fromKeyboard)
{
    if (!focusItem)
        return false;
    // A read-only text is not typed into and is no control either, so it falls through to false
    // and leaves Space to the player.
    if (typingInto(focusItem) || focusItem->objectName() == QStringLiteral("recordingList"))
        return true;
    // Checked by class name, as these Qt Quick classes are declared in private headers only.
    const bool control = focusItem->inherits("QQuickAbstractButton") || focusItem->inherits("QQuickComboBox");
    return control && fromKeyboard;
}

QString RecordingDetail::clock(double seconds) const
{
    return Format::clock(seconds);
}

QString RecordingDetail::positionSpoken(double seconds, double length) const
{
    // The namespace is needed: inside the class the bare name finds this method, not the free
    // function.
    return ui::positionSpoken(Format::clock(seconds), Format::clock(length));
}

QString RecordingDetail::metaLine() const
{
    if (!m_recording)
        return {};
    return detailMetaLine(Format::day(m_recording->startedAt), Format::duration(m_recording->duration),
                          Format::language(m_transcript ? m_transcript->language : std::nullopt));
}

bool RecordingDetail::canDelete() const
{
    return m_recording && m_model->canDelete(*m_recording);
}

bool RecordingDetail::summaryDone() const
{
    return m_transcript && m_transcript->summary.status == SummaryStatus::done;
}

bool RecordingDetail::isApproved() const
{
    return m_model && m_model->isApproved();
}

QString RecordingDetail::transcribeText() const
{
    return transcribeOneText(m_recording ? m_recording->duration : 0);
}

bool RecordingDetail::canTranscribe() const
{
    // A quota that equals the length exactly is enough.
    return m_recording && m_model->quotaLeftSeconds() >= m_recording->duration;
}

QString RecordingDetail::loadKey() const
{
    return m_recording ? detailLoadKey(m_recording->id, m_recording->duration, m_status.kind == RecordingStatus::saving)
                       : QString();
}

void RecordingDetail::setDark(bool dark)
{
    // The first list's value stands for the pane, so both lists must be switched together.
    if (dark == m_speakers.dark())
        return;
    m_speakers.setDark(dark);
    m_moreSpeakers.setDark(dark);
    Q_EMIT darkChanged();
}

void RecordingDetail::setTab(Tab tab)
{
    if (m_tab == tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

bool RecordingDetail::regenerateOffered() const
{
    return m_tab == Tab::Summary && summaryDone();
}

void RecordingDetail::setTitleDraft(const QString &draft)
{
    if (m_titleDraft == draft)
        return;
    m_titleDraft = draft;
    Q_EMIT titleDraftChanged();
}

void RecordingDetail::setEditingTitle(bool editing)
{
    if (m_editingTitle == editing)
        return;
    m_editingTitle = editing;
    Q_EMIT editingTitleChanged();
}

void RecordingDetail::beginRename()
{
    if (!m_recording)
        return;
    // The draft is filled before editing starts, so a view that reacts to editingTitleChanged
    // already reads the current title.
    setTitleDraft(m_recording->title);
    setEditingTitle(true);
}

void RecordingDetail::commitTitle()
{
    // Decided while m_editingTitle still tells whether an edit was open. Closing the editor may
    // take the focus away and bring a second call, which then finds editing off and renames
    // nothing.
    const std::optional<QString> title = titleToCommit(m_editingTitle, m_titleDraft, this->title());
    setEditingTitle(false);
    if (title && m_recording)
        m_model->rename(*m_recording, *title);
}

void RecordingDetail::cancelRename()
{
    // The draft stays behind; beginRename() overwrites it before the next edit.
    setEditingTitle(false);
}

void RecordingDetail::deleteRecording()
{
    // Asked again at the moment of the command, as the status may have moved on since the action
    // was offered.
    if (m_recording && canDelete())
        m_model->deleteRecordings({*m_recording});
}

void RecordingDetail::upload()
{
    if (m_recording)
        m_model->upload({*m_recording});
}

void RecordingDetail::copyMarkdown()
{
    if (m_recording)
        m_model->copyMarkdown(*m_recording);
}

void RecordingDetail::openLink(const QString &link)
{
    if (m_model)
        m_model->openLink(QUrl(link), LinkOrigin::summary);
}

void RecordingDetail::requestSummary()
{
    if (m_recording)
        m_model->requestSummary(*m_recording);
}

void RecordingDetail::exportToVault()
{
    if (m_recording)
        m_model->exportToVaultReporting(*m_recording);
}

namespace {

std::optional<TranscriptExport::Format> exportFormat(int index)
{
    using TranscriptExport::Format;
    // The order must match the labels of exportFormats(), because the menu hands back a position
    // in that list: 1 is the .srt entry in both.
    static constexpr Format formats[] = {Format::text, Format::srt, Format::vtt, Format::markdown};
    // An index outside the list gives no format, which the callers turn into an empty file name or
    // no export.
    if (index < 0 || index >= int(std::size(formats)))
        return std::nullopt;
    return formats[index];
}

} // namespace

QStringList RecordingDetail::exportFormats() const
{
    return {QStringLiteral("Текст (.txt)"), QStringLiteral("Субтитры (.srt)"), QStringLiteral("Субтитры (.vtt)"),
            QStringLiteral("Markdown (.md)")};
}

QString RecordingDetail::exportFileName(int format) const
{
    const std::optional<TranscriptExport::Format> known = exportFormat(format);
    return known ? TranscriptExport::suggestedFileName(title(), *known) : QString();
}

QUrl RecordingDetail::exportFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents location may be empty or name a folder that does not exist; neither counts as
    // a directory, so the home folder is taken.
    return QUrl::fromLocalFile(QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

QUrl RecordingDetail::exportFileUrl(int format) const
{
    const QString name = exportFileName(format);
    if (name.isEmpty())
        return {};
    return QUrl::fromLocalFile(QDir(exportFolder().toLocalFile()).filePath(name));
}

void RecordingDetail::exportTranscript(int format, const QUrl &file)
{
    const std::optional<TranscriptExport::Format> known = exportFormat(format);
    // An empty URL is not a local file, so a dialog that returns none writes nothing.
    if (m_recording && known && file.isLocalFile())
        m_model->exportTranscriptReporting(*m_recording, *known, file.toLocalFile());
}

void RecordingDetail::copyTranscriptText()
{
    if (m_recording)
        m_model->copyTranscriptText(*m_recording);
}

void RecordingDetail::renameSpeaker(const QString &speakerId, const QString &label)
{
    if (m_recording)
        m_model->renameSpeaker(*m_recording, speakerId, label);
}

QString RecordingDetail::vaultHelp() const
{
    const std::optional<QString> path = m_model ? m_model->settings().vaultPath() : std::nullopt;
    // An unset path and an empty one both give the hint.
    return path && !path->isEmpty() ? *path : QStringLiteral("Выберите папку Obsidian в настройках");
}

} // namespace kalvoro::ui
