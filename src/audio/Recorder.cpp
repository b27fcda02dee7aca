#include "Recorder.h"

#include "CaptureError.h"
#include "HostClock.h"

#include <QFile>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

Recorder::Recorder(LibraryStore &store, CaptureBackend &backend, QObject *parent)
    : QObject(parent), m_store(store), m_backend(backend)
{}

Recorder::~Recorder()
{
    stopCaptures();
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
    if (m_mic)
        m_mic->stop();
    if (m_system)
        m_system->stop();
    m_mic.reset();
    m_system.reset();
}

QCoro::Task<void> Recorder::start(std::optional<QString> title, bool captureSystem)
{
    // A second start while the first waits for the permission answer would orphan a capture.
    if (isRecording() || m_starting)
        co_return;
    m_starting = true;
    struct StartingGuard
    {
        bool &flag;
        ~StartingGuard() { flag = false; }
    } guard{m_starting};

    setLastError(std::nullopt);
    if (!co_await m_backend.requestAccess())
        throw CaptureError::microphoneDenied();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const quint64 reference = HostClock::now();
    Recording record = m_store.create(title ? *title : defaultTitle(now), now);

    try {
        auto mic = m_backend.makeMicCapture(std::make_unique<TrackWriter>(m_store.micURL(record), reference));
        mic->start();
        m_mic = std::move(mic);
    } catch (...) {
        try {
            m_store.deleteRecording(record);
        } catch (const std::exception &) {
            // The start fails either way; a folder left behind holds no audio.
        }
        throw;
    }
    record.hasMic = true;

    if (captureSystem) {
        const QString systemURL = m_store.systemURL(record);
        try {
            auto system = m_backend.makeSystemCapture(std::make_unique<TrackWriter>(systemURL, reference));
            system->start();
            m_system = std::move(system);
            record.hasSystem = true;
        } catch (const std::exception &error) {
            setLastError(u"Звук системы не пишется: "_s + QString::fromUtf8(error.what()));
            QFile::remove(systemURL);
        }
    }

    try {
        m_store.save(record);
    } catch (...) {
        // Not a recording the user knows of: stop it and take its folder away again.
        stopCaptures();
        try {
            m_store.deleteRecording(record);
        } catch (const std::exception &) {
        }
        throw;
    }

    m_state = State{record, now};
    Q_EMIT stateChanged();
}

std::optional<Recording> Recorder::stop()
{
    if (!isRecording())
        return std::nullopt;
    Recording record = *m_state.recording;
    stopCaptures();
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
