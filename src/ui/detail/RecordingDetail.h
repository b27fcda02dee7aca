#pragma once

#include "SpeakerListModel.h"
#include "app/AppModel.h"
#include "player/PlayerModel.h"
#include "ui/core/ModelBinding.h"
#include "ui/core/StatusText.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// One recording of the library as the detail pane shows it, and the pane's commands on it.
// Made anew for every selected recording, so the title editor, the tab and everything else
// here start fresh. Tells the model which recording is shown when it is first shown and
// again when its length is rewritten or its saving ends; the model fetches its transcript.
class RecordingDetail : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(QString recordingID READ recordingID WRITE setRecordingID NOTIFY appModelChanged)

    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString metaLine READ metaLine NOTIFY changed)
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed)
    // Both tracks were recorded, so there is a choice of which to play (an import has one).
    Q_PROPERTY(bool hasBothTracks READ hasBothTracks NOTIFY changed)
    Q_PROPERTY(kalvoro::ui::Status::Kind status READ status NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(bool transcriptLoaded READ transcriptLoaded NOTIFY changed)
    Q_PROPERTY(bool summaryDone READ summaryDone NOTIFY changed)
    Q_PROPERTY(bool isApproved READ isApproved NOTIFY changed)
    Q_PROPERTY(QString transcribeText READ transcribeText NOTIFY changed)
    Q_PROPERTY(bool canTranscribe READ canTranscribe NOTIFY changed)
    // The first chips shown, and the speakers past them, which a list shows on request.
    Q_PROPERTY(kalvoro::ui::SpeakerListModel *speakers READ speakers CONSTANT)
    Q_PROPERTY(kalvoro::ui::SpeakerListModel *moreSpeakers READ moreSpeakers CONSTANT)
    // The appearance the speaker colours are resolved for.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QString loadKey READ loadKey NOTIFY changed)
    // The pane's player: loaded with the recording's tracks, paused when the pane goes.
    Q_PROPERTY(kalvoro::PlayerModel *player READ player CONSTANT)

    Q_PROPERTY(Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(bool regenerateOffered READ regenerateOffered NOTIFY tabChanged)
    Q_PROPERTY(bool editingTitle READ editingTitle NOTIFY editingTitleChanged)
    Q_PROPERTY(QString titleDraft READ titleDraft WRITE setTitleDraft NOTIFY titleDraftChanged)

public:
    enum class Tab { Transcript, Summary };
    Q_ENUM(Tab)

    explicit RecordingDetail(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    QString recordingID() const { return m_id; }
    void setRecordingID(const QString &id);

    bool exists() const { return m_recording.has_value(); }
    QString title() const { return m_recording ? m_recording->title : QString(); }
    QString metaLine() const;
    bool canDelete() const;
    bool hasBothTracks() const { return m_recording && m_recording->hasMic && m_recording->hasSystem; }
    Status::Kind status() const { return statusKind(m_status); }
    QString failureMessage() const { return m_status.message.value_or(QString()); }
    bool transcriptLoaded() const { return m_transcript.has_value(); }
    // The loaded transcript, for the transcript and summary views; changes with `changed`.
    const std::optional<Transcript> &transcriptRecord() const { return m_transcript; }
    bool summaryDone() const;
    bool isApproved() const;
    QString transcribeText() const;
    bool canTranscribe() const;
    SpeakerListModel *speakers() { return &m_speakers; }
    SpeakerListModel *moreSpeakers() { return &m_moreSpeakers; }
    // Chips shown before "ещё N": the speakers of any real meeting, two rows at most.
    static constexpr int chipsShown = 12;
    bool dark() const { return m_speakers.dark(); }
    void setDark(bool dark);
    QString loadKey() const;
    PlayerModel *player() { return &m_player; }
    // A position or length as the player bar shows it.
    Q_INVOKABLE QString clock(double seconds) const;
    // "01:23 из 45:00": the position slider's value for screen readers.
    Q_INVOKABLE QString positionSpoken(double seconds, double length) const;

    Tab tab() const { return m_tab; }
    void setTab(Tab tab);
    // The first action rebuilds the summary rather than copying the note.
    bool regenerateOffered() const;

    bool editingTitle() const { return m_editingTitle; }
    QString titleDraft() const { return m_titleDraft; }
    void setTitleDraft(const QString &draft);

    Q_INVOKABLE void beginRename();
    // Renames to the draft unless it only differs by surrounding white space; harmless when
    // not editing (Return and losing focus may both arrive).
    Q_INVOKABLE void commitTitle();
    Q_INVOKABLE void cancelRename();

    Q_INVOKABLE void deleteRecording();
    Q_INVOKABLE void upload();
    Q_INVOKABLE void copyMarkdown();
    Q_INVOKABLE void requestSummary();
    Q_INVOKABLE void exportToVault();
    // The export menu's formats, in TranscriptExport::Format order: "Текст (.txt)", ….
    Q_INVOKABLE QStringList exportFormats() const;
    // The save dialog's suggestion for `format`: a file name from the title.
    Q_INVOKABLE QString exportFileName(int format) const;
    // Where the save dialog opens: the documents folder, else the home folder.
    Q_INVOKABLE static QUrl exportFolder();
    // The suggested name in that folder.
    Q_INVOKABLE QUrl exportFileUrl(int format) const;
    // Writes the transcript in `format` to the chosen local file; failures show in the banner.
    Q_INVOKABLE void exportTranscript(int format, const QUrl &file);
    Q_INVOKABLE void copyTranscriptText();
    Q_INVOKABLE void renameSpeaker(const QString &speakerId, const QString &label);
    // A link clicked in the summary.
    Q_INVOKABLE void openLink(const QString &link);
    // The vault folder, or what to do when there is none; read when asked, as the settings
    // window may have changed it.
    Q_INVOKABLE QString vaultHelp() const;
    // Whether keys typed now go into an editable text (a text field or area has the focus):
    // the player's keys then leave them to it.
    Q_INVOKABLE static bool typingInto(QObject *focusItem);
    // Whether Space belongs to the focused item rather than to the player: an editable text,
    // the recording list (it ticks the row), or a control reached from the keyboard
    // (`fromKeyboard`, its visualFocus: the ring shows, and Space presses it). A control only
    // clicked leaves Space to the player.
    Q_INVOKABLE static bool takesSpace(QObject *focusItem, bool fromKeyboard);

Q_SIGNALS:
    void appModelChanged();
    void changed();
    // The transcript was replaced (also by none); comes before `changed`.
    void transcriptChanged();
    void darkChanged();
    void tabChanged();
    void editingTitleChanged();
    void titleDraftChanged();

private:
    void refresh();
    void setEditingTitle(bool editing);

    ModelBinding<RecordingDetail> m_model{this};
    QString m_id;
    std::optional<Recording> m_recording;
    RecordingStatus m_status;
    std::optional<Transcript> m_transcript;
    SpeakerListModel m_speakers;
    SpeakerListModel m_moreSpeakers;
    QString m_loadedKey;
    QString m_playerKey;
    PlayerModel m_player;
    Tab m_tab = Tab::Transcript;
    bool m_editingTitle = false;
    // While the stored speed is applied: the player takes the nearest one it offers, which
    // is the user's choice only when they make it.
    bool m_applyingStoredRate = false;
    QString m_titleDraft;
};

} // namespace kalvoro::ui
