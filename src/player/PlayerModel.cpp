#include "PlayerModel.h"

#include "PlaybackStream.h"
#include "TrackDecoder.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMediaDevices>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <thread>

namespace kalvoro {

namespace {

constexpr int bytesPerSample = 2;

QAudioFormat outputFormat()
{
    QAudioFormat format;
    format.setSampleRate(TrackDecoder::sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

std::unique_ptr<TrackDecoder> openTrack(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return nullptr;
    auto decoder = std::make_unique<TrackDecoder>(path);
    return decoder->isOpen() ? std::move(decoder) : nullptr;
}

} // namespace

struct PlayerModel::Opened
{
    std::unique_ptr<TrackDecoder> mic;
    std::unique_ptr<TrackDecoder> system;
};

PlayerModel::PlayerModel(QObject *parent) : QObject(parent)
{
    m_observer.setInterval(250);
    connect(&m_observer, &QTimer::timeout, this, &PlayerModel::observe);
}

PlayerModel::~PlayerModel()
{
    stopOutput();
}

void PlayerModel::load(const Recording &recording, const LibraryStore &store)
{
    pause();
    const quint64 generation = ++m_loadGeneration;
    const QString mic = recording.hasMic ? store.micPath(recording) : QString();
    const QString system = recording.hasSystem ? store.systemPath(recording) : QString();
    const double fallback = recording.duration;
    auto *watcher = new QFutureWatcher<std::shared_ptr<Opened>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, fallback] {
        watcher->deleteLater();
        if (generation == m_loadGeneration)
            takeOn(watcher->result(), fallback);
    });
    watcher->setFuture(QtConcurrent::run([mic, system] {
        auto opened = std::make_shared<Opened>();
        // Reading a long track's index takes a while: both at once.
        std::thread other([&opened, system] { opened->system = openTrack(system); });
        opened->mic = openTrack(mic);
        other.join();
        return opened;
    }));
}

void PlayerModel::takeOn(const std::shared_ptr<Opened> &opened, double fallbackDuration)
{
    stopOutput();
    m_sink.reset();
    m_stream.reset();
    setPlaying(false);

    const bool anyTrack = opened->mic || opened->system;
    double length = 0;
    for (const auto *decoder : {opened->mic.get(), opened->system.get()})
        if (decoder)
            length = std::max(length, decoder->duration());
    if (anyTrack && !(length > 0 && std::isfinite(length)))
        length = fallbackDuration;

    // Without an output there is nothing to play on: the bar shows as unavailable.
    m_device = anyTrack ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    if (!m_device.isNull()) {
        m_stream = std::make_unique<PlaybackStream>(std::move(opened->mic), std::move(opened->system));
        // Unbuffered: a restart must not leave samples of the old position in a buffer of QIODevice.
        m_stream->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        connect(m_stream.get(), &PlaybackStream::primed, this, &PlayerModel::startOutput, Qt::QueuedConnection);
    }
    const bool available = m_stream != nullptr;
    if (m_available != available) {
        m_available = available;
        Q_EMIT availableChanged();
    }
    if (m_duration != length) {
        m_duration = length;
        Q_EMIT durationChanged();
    }
    setCurrent(0);
    Q_EMIT loaded();
}

void PlayerModel::setTrack(Track track)
{
    if (m_track == track)
        return;
    m_track = track;
    Q_EMIT trackChanged();
    // What is already decoded is of the old choice: start over from the position heard.
    if (m_playing) {
        setCurrent(played());
        play();
    }
}

void PlayerModel::setRate(double rate)
{
    // Far out of range every offered speed is equally far away in doubles: take the nearest end.
    if (std::isfinite(rate))
        rate = std::clamp(rate, rates.front(), rates.back());
    const auto nearest = std::min_element(
        rates.begin(), rates.end(), [rate](double a, double b) { return std::abs(a - rate) < std::abs(b - rate); });
    // NaN compares false everywhere and lands on the first offered speed: keep the current one.
    if (!std::isfinite(rate) || *nearest == m_rate)
        return;
    if (m_playing)
        setCurrent(played());
    m_rate = *nearest;
    Q_EMIT rateChanged();
    // What is already decoded is stretched for the old speed.
    if (m_playing)
        play();
}

QString PlayerModel::rateLabel(double rate)
{
    return QString::number(rate, 'g', 3) + QStringLiteral("×");
}

void PlayerModel::stepRate(int steps)
{
    const auto at = std::find(rates.begin(), rates.end(), m_rate) - rates.begin();
    const auto to = std::clamp<std::ptrdiff_t>(at + steps, 0, static_cast<std::ptrdiff_t>(rates.size()) - 1);
    setRate(rates[static_cast<size_t>(to)]);
}

void PlayerModel::cycleRate()
{
    const auto at = static_cast<size_t>(std::find(rates.begin(), rates.end(), m_rate) - rates.begin());
    setRate(rates[(at + 1) % rates.size()]);
}

void PlayerModel::skip(double seconds)
{
    const double from = m_playing ? played() : m_current;
    seek(std::clamp(from + seconds, 0.0, std::max(m_duration, 0.0)), false);
}

void PlayerModel::toggle()
{
    if (!m_stream)
        return;
    if (m_playing) {
        pause();
        return;
    }
    if (m_current >= m_duration - restartSlack)
        setCurrent(0);
    play();
}

void PlayerModel::seek(double seconds, bool play)
{
    seconds = std::max(seconds, 0.0);
    setCurrent(seconds);
    if (!m_stream)
        return;
    if (m_playing || play)
        this->play();
}

void PlayerModel::pause()
{
    if (!m_playing)
        return;
    setCurrent(played());
    stopOutput();
    setPlaying(false);
}

qint64 PlayerModel::samplesHandedOut() const
{
    return m_stream ? m_stream->handedOut() : 0;
}

void PlayerModel::play()
{
    stopOutput();
    m_base = m_current;
    m_playRate = m_rate;
    const auto sample = static_cast<int64_t>(std::llround(m_current * TrackDecoder::sampleRate));
    static constexpr PlaybackStream::Tracks tracks[] = {PlaybackStream::Tracks::Both, PlaybackStream::Tracks::Mic,
                                                        PlaybackStream::Tracks::System};
    m_awaited = m_stream->restart(sample, tracks[static_cast<int>(m_track)], m_playRate);
    setPlaying(true);
    m_observer.start();
}

void PlayerModel::startOutput(quint64 generation)
{
    if (!m_playing || !m_stream || generation != m_awaited)
        return;
    // A fresh output for every start: a stopped one started again shrinks its queue each
    // time until it stalls.
    m_sink = std::make_unique<QAudioSink>(m_device, outputFormat());
    // A short queue in the server keeps the reported position close to what is heard.
    m_sink->setBufferSize(TrackDecoder::sampleRate * bytesPerSample / 10);
    m_sink->start(m_stream.get());
    if (m_sink->error() == QAudio::OpenError) {
        // The output went away since the load.
        m_sink.reset();
        setPlaying(false);
        m_observer.stop();
        m_available = false;
        Q_EMIT availableChanged();
    }
}

void PlayerModel::stopOutput()
{
    m_awaited = 0;
    m_observer.stop();
    if (m_sink)
        m_sink->stop();
    m_sink.reset();
}

double PlayerModel::played() const
{
    if (!m_playing)
        return m_current;
    if (!m_sink)
        return m_base; // waiting for the first samples
    // The sink's processed time is what the server has read less its own latency: what is
    // heard now. It is output time: at a faster speed each second heard covers more of the
    // recording. (What still waits to be read is not in it; taking that off again put the
    // position a tenth of a second behind the sound.)
    const qint64 usecs = m_sink->processedUSecs();
    return m_base + static_cast<double>(std::max<qint64>(usecs, 0)) / 1e6 * m_playRate;
}

void PlayerModel::observe()
{
    if (!m_playing)
        return;
    double position = played();
    const bool drained = m_stream->finished() && m_sink && m_sink->state() == QAudio::IdleState;
    // Everything was played: the sink's own count can lag behind on a busy machine, while
    // the samples of the recording mixed say exactly where the sound ended (the stretched
    // output's own count can fall short of them by the filter's last window).
    if (drained)
        position = std::max(position, m_base + static_cast<double>(m_stream->mixed()) / TrackDecoder::sampleRate);
    setCurrent(m_duration > 0 ? std::min(position, m_duration) : position);
    if ((m_duration > 0 && position >= m_duration - endSlack) || drained) {
        stopOutput();
        setPlaying(false);
    }
}

void PlayerModel::setPlaying(bool playing)
{
    if (m_playing == playing)
        return;
    m_playing = playing;
    Q_EMIT isPlayingChanged();
}

void PlayerModel::setCurrent(double seconds)
{
    if (m_current == seconds)
        return;
    m_current = seconds;
    Q_EMIT currentChanged();
}

} // namespace kalvoro
