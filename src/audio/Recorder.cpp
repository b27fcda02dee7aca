#include "Recorder.h"

#include "files/FileError.h"
#include "tracks/CaptureError.h"
#include "tracks/HostClock.h"
#include "tracks/TrackFinalizer.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

QString diskFullText()
{
    return u"Диск заполнен — запись не начата"_s;
}

// Claims `bytes` of disk for the file at `path`; the errno when the disk refuses.
int claim(const QString &path, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int error = ::posix_fallocate(fd, 0, bytes);
    ::close(fd);
    return error;
}

} // namespace

QFuture<std::optional<QString>> Recorder::saveOffThread(const Recording &record)
{
    m_saving = QtConcurrent::run([&store = m_store, record]() -> std::optional<QString> {
        try {
            store.save(record);
            return std::nullopt;
        } catch (const FileError &error) {
            return error.message();
        }
    });
    return m_saving;
}

Recorder::Recorder(LibraryStore &store, CaptureBackend &backend, QObject *parent)
    : QObject(parent), m_store(store), m_backend(backend)
{}

Recorder::~Recorder()
{
    *m_alive = false;
    // A record being written for a start that waits must not land in a folder removed here.
    m_saving.waitForFinished();
    stopCaptures();
    // A start cut short by the end of the program leaves no folder behind either.
    discardCreating();
    QFile::remove(reservePath());
}

void Recorder::discardCreating()
{
    QFile::remove(reservePath());
    if (!m_creating)
        return;
    try {
        m_store.deleteRecording(*m_creating);
    } catch (const std::exception &) {
        // The start fails either way; a folder left behind holds no audio.
    }
    m_creating.reset();
}

QString Recorder::reservePath() const
{
    return m_store.root() + u"/.reserve"_s;
}

QString Recorder::writeFailureText(int error)
{
    if (isDiskFull(error))
        return u"Диск заполнен — запись остановлена, всё записанное сохранено"_s;
    return u"Запись остановлена: "_s + QString::fromLocal8Bit(std::strerror(error));
}

void Recorder::watch(TrackWriter &writer, const QString &id)
{
    // Called on the track's queue, which stopCaptures() drains before the recorder goes.
    writer.setFailureHandler([this, id](int error) {
        QMetaObject::invokeMethod(
            this, [this, id, error] { trackFailed(id, error); }, Qt::QueuedConnection);
    });
}

void Recorder::trackFailed(const QString &id, int error)
{
    // The other track's report, or one from a recording already stopped, changes nothing.
    if (m_failed || !isRecording() || m_state.recording->id != id)
        return;
    m_failed = true;
    const QString reason = writeFailureText(error);
    setLastError(reason);
    Q_EMIT writeFailed(reason);
}

Recorder::Levels Recorder::levels() const
{
    return {m_mic ? m_mic->writer().level() : 0.0f, m_system ? m_system->writer().level() : 0.0f};
}

void Recorder::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    Q_EMIT lastErrorChanged();
}

void Recorder::stopCaptures()
{
    // The system track first: the microphone's echo canceller then finishes with all of it.
    if (m_system)
        m_system->stop();
    if (m_mic)
        m_mic->stop();
    m_mic.reset();
    m_system.reset();
}

QCoro::Task<void> Recorder::start(std::optional<QString> title, bool captureSystem, bool cancelEcho)
{
    // A second start while the first waits for the server would orphan a capture.
    if (isRecording() || m_starting)
        co_return;
    m_starting = true;
    // The recorder may go while the start waits; then the task ends without touching it.
    const std::shared_ptr<bool> alive = m_alive;
    struct StartingGuard
    {
        const std::shared_ptr<bool> &alive;
        bool &flag;
        ~StartingGuard()
        {
            if (*alive)
                flag = false;
        }
    } guard{alive, m_starting};

    setLastError(std::nullopt);
    const bool granted = co_await m_backend.requestAccess();
    if (!*alive)
        co_return;
    if (!granted)
        throw CaptureError::microphoneDenied();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const quint64 reference = HostClock::now();
    Recording record;
    try {
        record = m_store.makeFolder(title ? *title : defaultTitle(now), now);
    } catch (const FileError &) {
        // No folder was left. A full disk is told as one, not in the system's words for
        // the failed write.
        const int error = claim(reservePath(), reserveBytes);
        QFile::remove(reservePath());
        if (isDiskFull(error))
            throw FileError(diskFullText());
        throw;
    }
    m_creating = record;
    // Not a recording the user knows of: stop it and take its folder away again.
    const auto abandon = [this] {
        stopCaptures();
        discardCreating();
    };

    if (const int error = claim(reservePath(), reserveBytes); error != 0) {
        abandon();
        throw FileError(isDiskFull(error)
                            ? diskFullText()
                            : u"Не удалось начать запись: "_s + QString::fromLocal8Bit(std::strerror(error)));
    }

    // The system track's samples reach the microphone's canceller through this.
    std::shared_ptr<EchoReference> echo;
    if (captureSystem && cancelEcho)
        echo = std::make_shared<EchoReference>();

    // Both streams are asked for before either is waited on: they start together.
    try {
        auto writer =
            std::make_unique<TrackWriter>(m_store.micPath(record), reference, TrackWriter::Compression::streamed);
        watch(*writer, record.id);
        if (echo) {
            try {
                writer->cancelEchoFrom(echo);
            } catch (const std::exception &) {
                // The microphone is recorded as it is; the echo stays in it.
                echo.reset();
            }
        }
        m_mic = m_backend.makeMicCapture(std::move(writer));
        m_mic->begin();
    } catch (...) {
        abandon();
        throw;
    }
    const QString systemPath = m_store.systemPath(record);
    const auto withoutSystem = [this, &systemPath](const std::exception &error) {
        if (m_system)
            m_system->stop();
        m_system.reset();
        setLastError(u"Звук системы не пишется: "_s + QString::fromUtf8(error.what()));
        QFile::remove(systemPath);
        QFile::remove(TrackFinalizer::partialPath(systemPath));
    };
    if (captureSystem) {
        try {
            auto writer = std::make_unique<TrackWriter>(systemPath, reference, TrackWriter::Compression::streamed);
            watch(*writer, record.id);
            if (echo)
                writer->feedEchoReference(echo);
            m_system = m_backend.makeSystemCapture(std::move(writer));
            m_system->begin();
        } catch (const std::exception &error) {
            withoutSystem(error);
        }
    }

    // The record waits for the disk, which a busy one can hold for seconds: it is written
    // off this thread while both captures already run, so neither the meeting's first
    // words nor the window wait for it.
    if (const std::optional<QString> failure = co_await saveOffThread(record)) {
        if (!*alive)
            co_return;
        abandon();
        const int error = claim(reservePath(), reserveBytes);
        QFile::remove(reservePath());
        throw FileError(isDiskFull(error) ? diskFullText() : *failure);
    }
    if (!*alive)
        co_return;

    // The waits below run on the event loop: the window goes on painting meanwhile.
    std::exception_ptr micFailure;
    try {
        co_await m_mic->start();
    } catch (...) {
        micFailure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (micFailure) {
        abandon();
        std::rethrow_exception(micFailure);
    }
    record.hasMic = true;

    if (m_system) {
        std::optional<CaptureError> systemFailure;
        try {
            co_await m_system->start();
        } catch (const CaptureError &error) {
            systemFailure = error;
        }
        if (!*alive)
            co_return;
        if (systemFailure)
            withoutSystem(*systemFailure);
        else
            record.hasSystem = true;
    }

    const std::optional<QString> failure = co_await saveOffThread(record);
    if (!*alive)
        co_return;
    if (failure) {
        abandon();
        throw FileError(*failure);
    }

    m_creating.reset();
    m_failed = false;
    m_state = State{record, now};
    Q_EMIT stateChanged();
}

std::optional<Recording> Recorder::stop()
{
    if (!isRecording())
        return std::nullopt;
    Recording record = *m_state.recording;
    stopCaptures();
    // The room held for this save: a full disk has none other.
    QFile::remove(reservePath());
    record.duration = static_cast<double>(m_state.since.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
    m_store.save(record);
    m_state = State{};
    Q_EMIT stateChanged();
    return record;
}

QString Recorder::defaultTitle(const QDateTime &date)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::SimpleDateFormat format(icu::UnicodeString(u"d MMM, HH:mm"), icu::Locale("ru", "RU"), status);
    icu::UnicodeString text;
    if (U_SUCCESS(status))
        format.format(static_cast<UDate>(date.toMSecsSinceEpoch()), text);
    return u"Запись "_s + QString::fromUtf16(text.getBuffer(), text.length());
}

} // namespace kalvoro
