#pragma once

#include "Capture.h"
#include "library/LibraryStore.h"
#include "library/Recording.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kalvoro {

// Runs one recording at a time: the library folder, the microphone track and, when
// wanted, the system-audio track, each through its own capture and writer. Lives on
// the main thread; every operation and every read happens there.
//
// While recording, a small reserve file in the library root holds room for the record:
// when a track cannot be written (a full disk) the stop frees it, so the record is saved.
class Recorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)

public:
    // `recording` absent: idle.
    struct State
    {
        std::optional<Recording> recording; // as created, with hasMic / hasSystem set
        QDateTime since;

        bool isRecording() const { return recording.has_value(); }
        bool operator==(const State &) const = default;
    };

    // Linear RMS amplitudes of the last buffer of each track, 0 without that track.
    struct Levels
    {
        float mic = 0;
        float system = 0;
        bool operator==(const Levels &) const = default;
    };

    Recorder(LibraryStore &store, CaptureBackend &backend, QObject *parent = nullptr);
    // A recording still running is stopped; its tracks stay on disk for the next start.
    ~Recorder() override;

    const State &state() const { return m_state; }
    bool isRecording() const { return m_state.isRecording(); }
    // Why system audio is not being recorded in the current recording, or why the tracks
    // stopped being written (then `writeFailed` was sent); absent when all is well.
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    Levels levels() const;

    // Does nothing while a recording runs or another start is under way. Waits for the
    // sound server and for the record's write on the event loop, never blocking the thread;
    // the captures run from the start on, whatever the disk takes. Throws CaptureError (no
    // access, no microphone, no answer in time), FileError (also when the disk has no room
    // for the reserve; no folder is left then) or json::DecodingError; a
    // system-audio failure is not one: the recording goes on with the microphone and
    // `lastError` says why.
    //
    // With `cancelEcho` (and system audio) the microphone's compressed track is cleaned of
    // the far side's voice that the speakers played into it.
    QCoro::Task<void> start(std::optional<QString> title, bool captureSystem, bool cancelEcho = false);

    // The finished record (wall-clock duration), or absent when idle. Throws the save's
    // error; the state then stays `recording` with both captures stopped.
    std::optional<Recording> stop();

    // "Запись 14 мар., 09:05": Russian, the user's time zone.
    static QString defaultTitle(const QDateTime &date);
    // What the user is told when a track cannot be written, from the system's errno.
    static QString writeFailureText(int error);

    static constexpr qint64 reserveBytes = 32 * 1024;
    QString reservePath() const;

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();
    // A track of the current recording could not be written; nothing more is written to
    // it. `lastError` holds `reason`. Sent once per recording; the owner stops it.
    void writeFailed(const QString &reason);

private:
    // Saves the record on a pool thread; the save's error when it failed.
    QFuture<std::optional<QString>> saveOffThread(const Recording &record);

    void setLastError(std::optional<QString> error);
    void stopCaptures();
    // Removes the folder of a start that did not come to a recording, and the reserve.
    void discardCreating();
    // Queues the track's failure to the main thread, tagged with the recording's id.
    void watch(TrackWriter &writer, const QString &id);
    void trackFailed(const QString &id, int error);

    LibraryStore &m_store;
    CaptureBackend &m_backend;
    State m_state;
    std::optional<QString> m_lastError;
    std::unique_ptr<Capture> m_mic;
    std::unique_ptr<Capture> m_system;
    QFuture<std::optional<QString>> m_saving;
    bool m_starting = false;
    bool m_failed = false;
    // The record being started, until it records.
    std::optional<Recording> m_creating;
    // False once the recorder is gone, for a start that is still waiting.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kalvoro
