#pragma once

#include "library/LibraryStore.h"
#include "library/Recording.h"

#include <QAudioDevice>
#include <QObject>
#include <QTimer>

#include <memory>

class QAudioSink;

namespace kalvoro {

class PlaybackStream;

// The playback state of one recording: its microphone and system tracks mixed on one
// timeline from zero, the play position reported four times a second, seeking. Lives on
// the main thread; decoding runs on a worker.
class PlayerModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // Written by the position slider: moves the position without starting playback.
    Q_PROPERTY(double current READ current WRITE setPosition NOTIFY currentChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(Track track READ track WRITE setTrack NOTIFY trackChanged)

public:
    // Which tracks are heard: the mix, or one of them alone.
    enum class Track { Both, Mic, System };
    Q_ENUM(Track)

    // How far from the end the position counts as the end, and how near it play starts over.
    static constexpr double endSlack = 0.05;
    static constexpr double restartSlack = 0.1;

    explicit PlayerModel(QObject *parent = nullptr);
    ~PlayerModel() override;

    bool isPlaying() const { return m_playing; }
    double current() const { return m_current; }
    double duration() const { return m_duration; }
    bool available() const { return m_available; }
    Track track() const { return m_track; }
    void setTrack(Track track);

    // Opens the recording's tracks on a worker and takes them on when done; a newer load
    // supersedes one still opening. Pauses at once and resets the position when done.
    void load(const Recording &recording, const LibraryStore &store);

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double seconds, bool play);
    Q_INVOKABLE void setPosition(double seconds) { seek(seconds, false); }
    Q_INVOKABLE void pause();

    // Samples handed to the audio output since playback last started.
    qint64 samplesHandedOut() const;

Q_SIGNALS:
    void isPlayingChanged();
    void currentChanged();
    void durationChanged();
    void availableChanged();
    void trackChanged();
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

    quint64 m_loadGeneration = 0;
    QAudioDevice m_device;
    std::unique_ptr<PlaybackStream> m_stream;
    std::unique_ptr<QAudioSink> m_sink;
    // The restart of the stream the output waits for, and the position it starts from.
    quint64 m_awaited = 0;
    double m_base = 0;
    QTimer m_observer;
};

} // namespace kalvoro
