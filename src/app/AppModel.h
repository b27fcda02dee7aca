#pragma once

#include "AppSettings.h"
#include "TranscriptExport.h"
#include "Uploads.h"
#include "VaultExport.h"
#include "audio/Recorder.h"
#include "finalize/Finalizer.h"
#include "library/LibraryStore.h"
#include "library/Recording.h"
#include "platform/OpenableLink.h"
#include "search/SearchService.h"
#include "server/ServerAPI.h"
#include "server/UserFacingError.h"
#include "server/WireRecords.h"
#include "tasks/CancelToken.h"
#include "tasks/Tasks.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kalvoro {

class CaptureBackend;
class DesktopServices;
class ServerConnection;
class SettingsStore;
namespace test {
class AppModelHarness;
}

// Whether a session exists, and the pending Telegram sign-in when one runs.
struct AuthState
{
    enum Kind { unknown, signedOut, waitingForBot, signedIn };
    Kind kind = unknown;
    QUrl botURL;         // waitingForBot only
    QDateTime expiresAt; // waitingForBot only

    static AuthState waiting(QUrl botURL, QDateTime expiresAt)
    {
        return {waitingForBot, std::move(botURL), std::move(expiresAt)};
    }
    bool operator==(const AuthState &) const = default;
};

// The status of one local recording as the user interface shows it. Derived on every
// read from the model's state, never stored.
struct RecordingStatus
{
    enum Kind { saving, localOnly, uploading, queued, processing, done, failed };
    Kind kind = localOnly;
    bool summary = false;           // done only: the summary is ready too
    std::optional<QString> message; // failed only: the service's error text, when loaded

    bool operator==(const RecordingStatus &) const = default;
};

// A change of a sent recording's transcript that a sync pass saw happen.
enum class TranscriptChange { transcriptReady, summaryReady, failed };

// A file being brought into the library, as the sidebar's progress row shows it.
struct ImportJob
{
    QString key; // unique among the running imports
    QString name;
    double fraction = 0;
    std::shared_ptr<std::atomic<bool>> cancelled;
};

// The pauses of the model's long-lived tasks. The application always uses these values;
// only tests shorten them.
struct AppTiming
{
    std::chrono::milliseconds loginPoll{2000};
    std::chrono::milliseconds busySyncPause{3000};
    std::chrono::milliseconds idleSyncPause{30000};
    std::chrono::milliseconds tick{1000};
};

// Everything the model is given rather than reaching for: the platform's pieces, the
// settings, the one network manager and what the command line asked of the model.
struct AppEnvironment
{
    QString libraryRoot;
    SettingsStore *settings = nullptr;
    QNetworkAccessManager *network = nullptr;
    CaptureBackend *capture = nullptr;
    DesktopServices *desktop = nullptr;
    // "--record-for": record this many seconds once the model has started.
    std::optional<double> recordFor;
    // Builds the connection for a base URL; unset: tokens in the Secret Service or the
    // token file beside the library.
    std::function<std::shared_ptr<ServerConnection>(const QUrl &)> connect;
    // The system's view of the internet, asked when a failure is shown; unset: unknown.
    ReachabilityProbe reachability;
    AppTiming timing;
};

// The application's one state object. Lives on the main thread; every property is
// read and written there, and every change is announced by its signal. Commands do
// their local part at once and their service part in tasks that resume on the main
// thread; long-lived tasks (sign-in, sync, tick) are held one of a kind and cancelled
// cooperatively before a new one starts.
class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isApproved READ isApproved NOTIFY meChanged)
    Q_PROPERTY(double quotaLeftSeconds READ quotaLeftSeconds NOTIFY meChanged)
    Q_PROPERTY(QString selectedID READ selectedIDOrEmpty WRITE setSelectedIDOrEmpty NOTIFY selectedIDChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(QString pendingTitle READ pendingTitle WRITE setPendingTitle NOTIFY pendingTitleChanged)
    Q_PROPERTY(bool isStartingRecording READ isStartingRecording NOTIFY isStartingRecordingChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recordingStateChanged)

public:
    explicit AppModel(AppEnvironment environment, QObject *parent = nullptr);
    ~AppModel() override;

    LibraryStore &store() { return m_store; }
    Recorder &recorder() { return m_recorder; }
    const ServerAPI &api() const { return *m_api; }
    AppSettings settings() const { return AppSettings(*m_env.settings); }
    const QUrl &serverURL() const { return m_serverURL; }
    DesktopServices *desktop() const { return m_env.desktop; }
    // The full-text index of titles, transcripts and summaries, kept up to date by the model.
    search::SearchService &search() { return *m_search; }

    // --- State, each part announced by its signal
    AuthState auth() const { return m_auth; }
    const std::optional<User> &me() const { return m_me; }
    const QList<Recording> &recordings() const { return m_recordings; }
    // The library's record of `id`, valid until the list is next re-read.
    const Recording *findRecording(const QString &id) const;
    const std::optional<QString> &selectedID() const { return m_selectedID; }
    const QSet<QString> &checked() const { return m_checked; }
    const QSet<QString> &uploading() const { return m_uploading; }
    // Keyed by client recording id, which is the local recording's id.
    const QHash<QString, TranscriptListItem> &remote() const { return m_remote; }
    // Keyed by the service's transcript id.
    const QHash<QString, Transcript> &transcripts() const { return m_transcripts; }
    const QSet<QString> &finalizing() const { return m_finalizing; }
    // The error the banner shows; dismissing it sets it absent.
    const std::optional<UserFacingError> &problem() const { return m_problem; }
    bool isOffline() const { return m_isOffline; }
    const QString &pendingTitle() const { return m_pendingTitle; }
    bool isStartingRecording() const { return m_isStartingRecording; }
    bool isRecording() const { return m_recorder.isRecording(); }
    qint64 tick() const { return m_tick; }
    // The imports under way, in the order they started.
    const QList<ImportJob> &imports() const { return m_imports; }

    // Derived on every read from the state above.
    RecordingStatus status(const Recording &recording) const;
    std::optional<Transcript> transcript(const Recording &recording) const;
    bool isApproved() const;
    double quotaLeftSeconds() const;
    // A failure as the user is told it, with the system's reachability at this moment.
    UserFacingError userFacing(const std::exception_ptr &error) const;
    // Seconds since the current recording started; absent when idle. Displays re-read it
    // on every tickChanged.
    std::optional<double> recordingElapsed() const;
    bool canDelete(const Recording &recording) const;

    // --- What the windows set: the picked and ticked recordings, the title typed for the
    // next recording, the banner's dismissal
    void setSelectedID(const std::optional<QString> &id);
    void setChecked(const QSet<QString> &checked);
    void setPendingTitle(const QString &title);
    Q_INVOKABLE void dismissProblem() { setProblem(std::nullopt); }
    // Re-reads the library and keeps the selection valid.
    void reloadLocal();

    // --- Sign-in and account
    // Cancels a running sign-in and starts a new one: ticket, bot link, polls.
    Q_INVOKABLE void startLogin();
    // The waiting screen's cancel action.
    Q_INVOKABLE void cancelLogin();
    QCoro::Task<void> bootstrap();
    QCoro::Task<void> logout();
    QCoro::Task<void> refreshMe();
    // Applies a server address changed in the settings.
    Q_INVOKABLE void serverURLChanged();
    // Turns any failure into model state; `background`: the user did not ask for the work.
    void handle(const std::exception_ptr &error, bool background);

    // --- Sync
    QCoro::Task<void> sync();
    // Cancels the running loop and starts a new one, whose first pass runs at once.
    void startSync();
    // The transcript of `recording` when the service has one and the one held is not of its
    // current status; one fetch at a time for each status.
    QCoro::Task<void> loadDetail(Recording recording);
    // The recording the detail pane shows: its transcript is fetched now when needed, and it
    // is the first one each pass looks at.
    void showDetail(const QString &recordingID);

    // --- Recording
    Q_INVOKABLE void toggleRecording();
    Q_INVOKABLE void stopRecording();

    // --- Transcript actions
    // Sends the local-only and failed ones of `recordings` (Uploads).
    void upload(const QList<Recording> &recordings);
    // `delete` in the model's vocabulary.
    void deleteRecordings(const QList<Recording> &recordings);
    void rename(const Recording &recording, const QString &title);
    void renameSpeaker(const Recording &recording, const QString &speakerID, const QString &label);
    void requestSummary(const Recording &recording);
    QCoro::Task<QString> markdown(Recording recording);
    void copyMarkdown(const Recording &recording);
    // Puts plain text on the clipboard (the banner's details).
    Q_INVOKABLE void copyText(const QString &text);
    // Hands a link to the desktop when it is one the application opens (openableLink);
    // refuses any other with a banner.
    void openLink(const QUrl &url, LinkOrigin origin = LinkOrigin::service);
    // Shows the recording's folder in the file manager.
    void revealFolder(const Recording &recording);

    // --- Vault export (VaultExport)
    // The written note's path. Throws ServerError (no folder chosen, no transcript), the
    // service's failure, or FileError when the note cannot be written.
    QCoro::Task<QString> exportToVault(Recording recording);
    // The export button: reveals the note, or shows the failure in the banner.
    void exportToVaultReporting(const Recording &recording);

    // --- Transcript files
    // Writes the transcript in `format` to `path` in one step (Markdown: the vault's note) and
    // returns the path.
    // Throws ServerError when there is no transcript yet, FileError when the file cannot be
    // written; the file at `path` is then as it was.
    QCoro::Task<QString> exportTranscript(Recording recording, TranscriptExport::Format format, QString path);
    // The export menu: the failure, if any, in the banner.
    void exportTranscriptReporting(const Recording &recording, TranscriptExport::Format format, const QString &path);
    // The transcript as plain text with speaker names on the clipboard.
    void copyTranscriptText(const Recording &recording);

    // --- Import
    // Makes a recording of each file on the background pool, one progress row each; a file
    // that cannot be imported shows why in the banner. The last one made is selected.
    Q_INVOKABLE void importFiles(const QStringList &paths);
    // Stops an import; it leaves nothing behind.
    Q_INVOKABLE void cancelImport(const QString &key);

Q_SIGNALS:
    void authChanged();
    void meChanged();
    void recordingsChanged();
    void selectedIDChanged();
    void checkedChanged();
    void uploadingChanged();
    void remoteChanged();
    void transcriptsChanged();
    void finalizingChanged();
    void problemChanged();
    void isOfflineChanged();
    void pendingTitleChanged();
    void tickChanged();
    void isStartingRecordingChanged();
    void recordingStateChanged();
    // An import started, moved on or ended.
    void importsChanged();
    // One full pass of `sync` (also one that returned early) has ended.
    void syncPassFinished();
    // A pass saw a recording's transcript turn done or failed, or its summary turn done,
    // since the pass before: once per change, never for what the first pass finds.
    void transcriptChangeSeen(const QString &recordingID, kalvoro::TranscriptChange change);

private:
    // The test and benchmark harness, the one way to set state past the model's rules.
    friend class test::AppModelHarness;

    // --- State setters: each stores a value and announces it by its signal. Only the
    // model's own rules call them.
    void setAuth(const AuthState &auth);
    void setMe(const std::optional<User> &me);
    void setUploading(const QSet<QString> &uploading);
    void setRemote(const QHash<QString, TranscriptListItem> &remote);
    void setTranscripts(const QHash<QString, Transcript> &transcripts);
    void setFinalizing(const QSet<QString> &finalizing);
    void setProblem(const std::optional<UserFacingError> &problem);
    void setIsOffline(bool offline);
    void setIsStartingRecording(bool starting);
    QString selectedIDOrEmpty() const { return m_selectedID.value_or(QString()); }
    void setSelectedIDOrEmpty(const QString &id);

    // --- The commands' own steps
    void advanceTick();
    void removeRemoteItem(const QString &recordingID);
    // Under `id`: the transcript's own, or the list item's that a lookup will use.
    // Also hands its text to the search index.
    void storeTranscript(const QString &id, const Transcript &transcript);
    void indexTitles();
    void buildAPI();
    void startTicking();
    // A track could not be written: the recording ends as a user's stop would end it.
    void stopAfterWriteFailure(const QString &reason);
    // The settings file could not be read or written: the values live in memory meanwhile.
    void reportSettingsProblem(const QString &reason);
    void autoUpload(const QString &id);
    void sendQueuedAutoUploads();
    void honourRecordFor();
    std::optional<TranscriptListItem> remoteItem(const Recording &recording) const;
    // `handle` in the foreground / background, as a failure callback for `settle`.
    auto reportForeground()
    {
        return [this](const std::exception_ptr &error) { handle(error, false); };
    }
    auto reportBackground()
    {
        return [this](const std::exception_ptr &error) { handle(error, true); };
    }
    // Marks the session signed in, fetches the user and (re)starts the sync loop.
    QCoro::Task<void> beginSession();

    QCoro::Task<void> runLogin(CancelToken token);
    QCoro::Task<void> runSyncLoop(CancelToken token);
    QCoro::Task<void> runStart();
    QCoro::Task<void> runTicks(CancelToken token);
    QCoro::Task<void> runRecordFor(double seconds);
    // Starts a recording unless a start is under way; ends when that start has.
    QCoro::Task<void> startRecording();
    QCoro::Task<void> runServiceRename(QString transcriptID, QString title);
    QCoro::Task<void> runRenameSpeaker(QString transcriptID, QString speakerID, QString label);
    QCoro::Task<void> runRequestSummary(QString transcriptID);
    QCoro::Task<void> runCopyMarkdown(Recording recording);
    QCoro::Task<void> runExportReporting(Recording recording);
    QCoro::Task<void> runDeleteTranscript(QString transcriptID);
    // The finished transcript of a sent recording, fetched when not yet held.
    QCoro::Task<Transcript> finishedTranscript(Recording recording);
    QCoro::Task<void> runCopyTranscriptText(Recording recording);
    void setImportProgress(const QString &key, double fraction);
    void finishImport(const QString &key, const std::optional<Recording> &made, const std::optional<QString> &failure);

    AppEnvironment m_env;
    // Cleared first thing in the destructor; a task that resumes afterwards ends at once.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Cancelled by the destructor: sleeps not held by a slot (--record-for) end with it.
    CancelToken m_lifetime;

    LibraryStore m_store;
    Recorder m_recorder;
    std::optional<ServerAPI> m_api;
    AuthState m_auth;
    std::optional<User> m_me;
    QList<Recording> m_recordings;
    std::optional<QString> m_selectedID;
    QSet<QString> m_checked;
    QSet<QString> m_uploading;
    QHash<QString, TranscriptListItem> m_remote;
    QHash<QString, Transcript> m_transcripts;
    std::optional<UserFacingError> m_problem;
    bool m_isOffline = false;
    QString m_pendingTitle;
    qint64 m_tick = 0;
    bool m_isStartingRecording = false;
    TaskSlot m_loginTask;
    TaskSlot m_syncTask;
    TaskSlot m_tickTask;
    QUrl m_serverURL;
    QSet<QString> m_finalizing;
    // Finished recordings to send automatically once the account is known to be approved.
    QSet<QString> m_autoUploadQueue;
    // Finishes recordings on its two low-priority threads, which imports share; after
    // m_store, so it is gone (its tasks waited for) before the store.
    Finalizer m_finalizer;
    std::unique_ptr<search::SearchService> m_search;
    QList<ImportJob> m_imports;
    quint64 m_importCount = 0;
    // The titles the index was last given, so an unchanged library is not sent again.
    QHash<QString, QString> m_indexedTitles;
    // The detail pane's recording, and the transcript fetches under way (id and statuses).
    QString m_shownID;
    QSet<QString> m_detailFetches;
    Uploads m_uploads{*this,
                      m_alive,
                      {[this](const QSet<QString> &uploading) { setUploading(uploading); },
                       [this](const QString &id, const Transcript &transcript) { storeTranscript(id, transcript); }}};
    VaultExport m_vaultExport{*this, m_alive};
};

} // namespace kalvoro
