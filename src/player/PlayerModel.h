#pragma once

#include "library/LibraryStore.h"
#include "library/Recording.h"

#include <QAudioDevice>
#include <QObject>
#include <QTimer>

#include <array>
#include <memory>

class QAudioSink;

namespace kalvoro {

class PlaybackStream;

// The playback state of one recording: its microphone and system tracks mixed on one
// timeline from zero, the play position reported four times a second, seeking, and the
// speed it plays at. Positions are always in the recording's own time, whatever the speed.
// Lives on the main thread; decoding runs on a worker.
class PlayerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // Written by the position slider: moves the position without starting playback.
    Q_PROPERTY(double current READ current WRITE setPosition NOTIFY currentChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(Track track READ track WRITE setTrack NOTIFY trackChanged)
    // How fast it plays, one of `rates`; the pitch stays as recorded.
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(QString rateText READ rateText NOTIFY rateChanged)
    Q_PROPERTY(QList<double> rates READ rateList CONSTANT)

public:
    // Which tracks are heard: the mix, or one of them alone.
    enum class Track { Both, Mic, System };
    Q_ENUM(Track)

    // How far from the end the position counts as the end, and how near it play starts over.
    static constexpr double endSlack = 0.05;
    static constexpr double restartSlack = 0.1;
    // The speeds offered, slowest first.
    static constexpr std::array<double, 5> rates{0.75, 1.0, 1.25, 1.5, 2.0};

    explicit PlayerModel(QObject *parent = nullptr);
    ~PlayerModel() override;

    bool isPlaying() const { return m_playing; }
    double current() const { return m_current; }
    double duration() const { return m_duration; }
    bool available() const { return m_available; }
    Track track() const { return m_track; }
    void setTrack(Track track);
    double rate() const { return m_rate; }
    // Takes the offered speed nearest to `rate`; a change while playing goes on from the
    // position heard.
    void setRate(double rate);
    QString rateText() const { return rateLabel(m_rate); }
    static QList<double> rateList() { return {rates.begin(), rates.end()}; }
    // "1.5×"
    Q_INVOKABLE static QString rateLabel(double rate);
    // Moves `steps` offered speeds up (or down for a negative count), stopping at the ends.
    Q_INVOKABLE void stepRate(int steps);
    // The next faster speed, after the fastest the slowest.
    Q_INVOKABLE void cycleRate();

    // Opens the recording's tracks on a worker and takes them on when done; a newer load
    // supersedes one still opening. Pauses at once and resets the position when done.
    void load(const Recording &recording, const LibraryStore &store);

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double seconds, bool play);
    Q_INVOKABLE void setPosition(double seconds) { seek(seconds, false); }
    Q_INVOKABLE void pause();
    // Moves the position by `seconds` from where it is heard, within 0 and the length;
    // playing goes on.
    Q_INVOKABLE void skip(double seconds);

    // Samples handed to the audio output since playback last started.
    qint64 samplesHandedOut() const;

Q_SIGNALS:
    void isPlayingChanged();
    void currentChanged();
    void durationChanged();
    void availableChanged();
    void trackChanged();
    void rateChanged();
    // A load has been taken on.
    void loaded();

private:
    struct Opened;

    void takeOn(const std::shared_ptr<Opened> &opened, double fallbackDuration);
    void play();
    void stopOutput();
    void startOutput(quint64 generation);
    void observe();
    double played() const;
    void setPlaying(bool playing);
    void setCurrent(double seconds);

    bool m_playing = false;
    double m_current = 0;
    double m_duration = 0;
    bool m_available = false;
    Track m_track = Track::Both;
    double m_rate = 1;

    quint64 m_loadGeneration = 0;
    QAudioDevice m_device;
    std::unique_ptr<PlaybackStream> m_stream;
    std::unique_ptr<QAudioSink> m_sink;
    // The restart of the stream the output waits for, the position it starts from and the
    // speed it plays at: each played second of output is `m_playRate` seconds of recording.
    quint64 m_awaited = 0;
    double m_base = 0;
    double m_playRate = 1;
    QTimer m_observer;
};

} // namespace kalvoro
