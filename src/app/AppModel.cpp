#include "AppModel.h"

#include "audio/Importer.h"
#include "files/FileError.h"
#include "platform/DesktopServices.h"
#include "server/ServerConnection.h"
#include "tasks/Tasks.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <future>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// Assigns and announces only a real change, so views re-evaluate no more than needed.
template <class T, class Signal>
void assign(AppModel *model, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(model->*signal)();
}

} // namespace

AppModel::AppModel(AppEnvironment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment)), m_store(m_env.libraryRoot),
      m_recorder(m_store, *m_env.capture, this), m_finalizer(m_store, [this] { return settings().echoCancellation(); })
{
    // The finalizer's bookkeeping is the model's `finalizing`; a finished recording is read again.
    connect(&m_finalizer, &Finalizer::finalizingChanged, this, [this] { setFinalizing(m_finalizer.finalizing()); });
    connect(&m_finalizer, &Finalizer::finished, this, &AppModel::reloadLocal);
    connect(&m_recorder, &Recorder::stateChanged, this, &AppModel::recordingStateChanged);
    // A track that can no longer be written ends the recording with what it has.
    connect(&m_recorder, &Recorder::writeFailed, this, &AppModel::stopAfterWriteFailure);

    // The index opens (or repairs) its file on its own worker; the model only hands it text.
    m_search = std::make_unique<search::SearchService>(search::SearchService::defaultPath(m_env.libraryRoot));

    // Settings that cannot be read or saved are used from memory; the user hears of it once.
    m_env.settings->setProblemHandler([this](const QString &reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { reportSettingsProblem(reason); }, Qt::QueuedConnection);
    });
    if (const std::optional<QString> reason = m_env.settings->problem())
        reportSettingsProblem(*reason);

    m_serverURL = settings().serverURL();
    buildAPI();
    // Looking for raw tracks reads the first bytes of every track in the library: it goes on
    // beside the read of the records and is done before the constructor returns. Before it,
    // what imports cut short by a crash left goes; no import of this run has begun yet.
    std::future<LibraryStore::TrackProbe> probe = std::async(std::launch::async, [this] {
        Importer::removeLeftovers(m_store.root());
        return m_store.probeTracks();
    });
    reloadLocal();

    // Runs once the constructor has returned, after the steps below.
    QTimer::singleShot(0, this, [this] { bootstrap(); });

    m_finalizer.finalizeLeftovers(m_recordings, probe.get());

    honourRecordFor();
}

AppModel::~AppModel()
{
    m_env.settings->setProblemHandler({});
    *m_alive = false;
    for (const TaskSlot *slot : {&m_loginTask, &m_syncTask, &m_tickTask})
        slot->cancel();
    m_lifetime.cancel();
    for (const ImportJob &job : std::as_const(m_imports))
        *job.cancelled = true;
    // A finalisation or an import must not outlive the model and store it writes to.
    m_finalizer.waitForDone();
}

void AppModel::buildAPI()
{
    std::shared_ptr<ServerConnection> connection =
        m_env.connect ? m_env.connect(m_serverURL) : std::make_shared<ServerConnection>(m_serverURL, *m_env.network);
    // A sign-in that cannot be stored works until the app quits; the user should know.
    connection->session()->setUnsavedHandler([this, alive = m_alive](const QString &path) {
        if (*alive)
            setProblem(UserFacingError(u"Не удалось сохранить вход в «%1»"_s.arg(QDir::toNativeSeparators(path)),
                                       u"Kalvoro работает, но после перезапуска придётся войти снова."_s));
    });
    m_api.emplace(std::move(connection));
}

void AppModel::setAuth(const AuthState &auth)
{
    assign(this, m_auth, auth, &AppModel::authChanged);
}

void AppModel::setMe(const std::optional<User> &me)
{
    assign(this, m_me, me, &AppModel::meChanged);
    // Recordings finished before the account was known to be approved go now.
    sendQueuedAutoUploads();
}

void AppModel::setSelectedID(const std::optional<QString> &id)
{
    assign(this, m_selectedID, id, &AppModel::selectedIDChanged);
}

void AppModel::setSelectedIDOrEmpty(const QString &id)
{
    setSelectedID(id.isEmpty() ? std::nullopt : std::optional(id));
}

void AppModel::setChecked(const QSet<QString> &checked)
{
    assign(this, m_checked, checked, &AppModel::checkedChanged);
}

void AppModel::setUploading(const QSet<QString> &uploading)
{
    assign(this, m_uploading, uploading, &AppModel::uploadingChanged);
}

void AppModel::setRemote(const QHash<QString, TranscriptListItem> &remote)
{
    assign(this, m_remote, remote, &AppModel::remoteChanged);
}

void AppModel::setTranscripts(const QHash<QString, Transcript> &transcripts)
{
    assign(this, m_transcripts, transcripts, &AppModel::transcriptsChanged);
}

void AppModel::setFinalizing(const QSet<QString> &finalizing)
{
    assign(this, m_finalizing, finalizing, &AppModel::finalizingChanged);
}

void AppModel::setProblem(const std::optional<UserFacingError> &problem)
{
    // UserFacingError compares by id only; a new error always differs.
    assign(this, m_problem, problem, &AppModel::problemChanged);
}

void AppModel::setIsOffline(bool offline)
{
    assign(this, m_isOffline, offline, &AppModel::isOfflineChanged);
}

void AppModel::setPendingTitle(const QString &title)
{
    assign(this, m_pendingTitle, title, &AppModel::pendingTitleChanged);
}

void AppModel::setIsStartingRecording(bool starting)
{
    assign(this, m_isStartingRecording, starting, &AppModel::isStartingRecordingChanged);
}

void AppModel::advanceTick()
{
    ++m_tick;
    Q_EMIT tickChanged();
}

void AppModel::removeRemoteItem(const QString &recordingID)
{
    QHash<QString, TranscriptListItem> remote = m_remote;
    remote.remove(recordingID);
    setRemote(remote);
}

void AppModel::storeTranscript(const QString &id, const Transcript &transcript)
{
    QHash<QString, Transcript> transcripts = m_transcripts;
    transcripts.insert(id, transcript);
    setTranscripts(transcripts);

    if (!findRecording(transcript.clientRecordingId))
        return;
    QList<search::IndexedSegment> segments;
    segments.reserve(transcript.segments.size());
    for (const Segment &segment : transcript.segments)
        segments.append({segment.start, segment.text});
    m_search->setTranscript(transcript.clientRecordingId, std::move(segments), transcript.summary.textMd);
}

void AppModel::indexTitles()
{
    QHash<QString, QString> titles;
    titles.reserve(m_recordings.size());
    for (const Recording &recording : std::as_const(m_recordings))
        titles.insert(recording.id, recording.title);
    if (titles == m_indexedTitles)
        return;
    m_indexedTitles = titles;
    // Recordings missing here lose their entries too: deleted here or while the app was closed.
    m_search->syncLibrary(std::move(titles));
}

std::optional<TranscriptListItem> AppModel::remoteItem(const Recording &recording) const
{
    const auto item = m_remote.constFind(recording.id);
    if (item == m_remote.cend())
        return std::nullopt;
    return *item;
}

const Recording *AppModel::findRecording(const QString &id) const
{
    const auto found =
        std::find_if(m_recordings.cbegin(), m_recordings.cend(), [&id](const Recording &r) { return r.id == id; });
    return found == m_recordings.cend() ? nullptr : &*found;
}

void AppModel::reloadLocal()
{
    assign(this, m_recordings, m_store.list(), &AppModel::recordingsChanged);
    indexTitles();

    std::optional<QString> selected = m_selectedID;
    if (selected && !findRecording(*selected))
        selected.reset();
    if (!selected && !m_recordings.isEmpty())
        selected = m_recordings.first().id;
    setSelectedID(selected);
}

RecordingStatus AppModel::status(const Recording &recording) const
{
    if (m_finalizing.contains(recording.id))
        return {RecordingStatus::saving};
    if (m_uploading.contains(recording.id))
        return {RecordingStatus::uploading};
    const auto item = m_remote.constFind(recording.id);
    if (item == m_remote.cend())
        return {RecordingStatus::localOnly};
    switch (item->status) {
    case TranscriptStatus::queued:
        return {RecordingStatus::queued};
    case TranscriptStatus::processing:
        return {RecordingStatus::processing};
    case TranscriptStatus::done:
        return {RecordingStatus::done, item->summaryStatus == SummaryStatus::done};
    case TranscriptStatus::failed:
        break;
    }
    const auto detail = m_transcripts.constFind(item->id);
    return {RecordingStatus::failed, false, detail == m_transcripts.cend() ? std::nullopt : detail->error};
}

std::optional<Transcript> AppModel::transcript(const Recording &recording) const
{
    const auto item = m_remote.constFind(recording.id);
    if (item == m_remote.cend())
        return std::nullopt;
    const auto detail = m_transcripts.constFind(item->id);
    if (detail == m_transcripts.cend())
        return std::nullopt;
    return *detail;
}

bool AppModel::isApproved() const
{
    return m_me && m_me->status == UserStatus::approved;
}

double AppModel::quotaLeftSeconds() const
{
    if (!m_me)
        return 0;
    // In double: the service's numbers must not be able to overflow a qint64 subtraction.
    const double left = static_cast<double>(m_me->quota.limitSeconds) - static_cast<double>(m_me->quota.usedSeconds);
    return left < 0 ? 0 : left;
}

UserFacingError AppModel::userFacing(const std::exception_ptr &error) const
{
    return UserFacingError(error, ask(m_env.reachability));
}

void AppModel::handle(const std::exception_ptr &error, bool background)
{
    UserFacingError classified = userFacing(error);
    // A refusal that trying again cannot change says what can.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const FileError &refusal) {
        if (refusal.hint())
            classified.hint = refusal.hint();
    } catch (...) {
    }
    if (classified.kind == UserFacingError::Kind::signedOut) {
        setAuth({AuthState::signedOut});
        setMe(std::nullopt);
    }
    if (classified.isConnectivity()) {
        setIsOffline(true);
        if (background)
            return;
    }
    setProblem(classified);
}

void AppModel::reportSettingsProblem(const QString &reason)
{
    setProblem(UserFacingError(reason, u"Изменения настроек действуют до выхода из Kalvoro и не сохраняются; "
                                       u"файл остаётся как есть."_s));
}

void AppModel::openLink(const QUrl &url, LinkOrigin origin)
{
    if (const std::optional<QUrl> link = openableLink(url, origin)) {
        m_env.desktop->openURL(*link);
        return;
    }
    UserFacingError refused(u"Ссылка не открыта"_s, origin == LinkOrigin::summary
                                                        ? u"Kalvoro открывает только ссылки https, Telegram и "
                                                          u"адреса почты."_s
                                                        : u"Kalvoro открывает только ссылки https и Telegram."_s);
    refused.details = url.toString();
    setProblem(refused);
}

void AppModel::honourRecordFor()
{
    if (!m_env.recordFor)
        return;
    QTimer::singleShot(0, this, [this, s = *m_env.recordFor] { runRecordFor(s); });
}

QCoro::Task<void> AppModel::runRecordFor(double seconds)
{
    auto alive = m_alive;
    // The time counts from the moment the recording runs, however long its start took.
    auto starting = startRecording();
    co_await starting;
    if (!*alive || !m_recorder.isRecording())
        co_return;
    const QString id = m_recorder.state().recording->id;
    const auto pause = std::chrono::milliseconds(static_cast<qint64>(std::clamp(seconds, 0.0, 1e9) * 1000));
    auto sleeping = sleepFor(pause, m_lifetime);
    co_await sleeping;
    if (!*alive)
        co_return;
    // Only the recording it started: one the user stopped and started anew is theirs.
    if (m_recorder.isRecording() && m_recorder.state().recording->id == id)
        stopRecording();
}

} // namespace kalvoro
