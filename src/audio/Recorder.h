#pragma once

#include "Capture.h"
#include "library/LibraryStore.h"
#include "library/Recording.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace kalvoro {

// Runs one recording at a time: the library folder, the microphone track and, when
// wanted, the system-audio track, each through its own capture and writer. Lives on
// the main thread; every operation and every read happens there.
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
    // Why system audio is not being recorded in the current recording; absent when it is.
    const std::optional<QString> &lastError() const { return m_lastError; }
    QString lastErrorText() const { return m_lastError.value_or(QString()); }
    Levels levels() const;

    // Does nothing while a recording runs or another start is under way. Throws
    // CaptureError (no access, no microphone), FileError or json::DecodingError; a
    // system-audio failure is not one: the recording goes on with the microphone and
    // `lastError` says why.
    QCoro::Task<void> start(std::optional<QString> title, bool captureSystem);

    // The finished record (wall-clock duration), or absent when idle. Throws the save's
    // error; the state then stays `recording` with both captures stopped.
    std::optional<Recording> stop();

    // "Запись 14 мар., 09:05": Russian, the user's time zone.
    static QString defaultTitle(const QDateTime &date);

Q_SIGNALS:
    void stateChanged();
    void lastErrorChanged();

private:
    void setLastError(std::optional<QString> error);
    void stopCaptures();

    LibraryStore &m_store;
    CaptureBackend &m_backend;
    State m_state;
    std::optional<QString> m_lastError;
    std::unique_ptr<Capture> m_mic;
    std::unique_ptr<Capture> m_system;
    bool m_starting = false;
};

} // namespace kalvoro
