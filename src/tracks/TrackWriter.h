#pragma once

#include "AudioBuffer.h"
#include "EchoCanceller.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kalvoro {

// Writes one capture source into one raw track: a CAF file of 16-bit PCM, 48 kHz, mono.
// Converts whatever the source delivers, aligns the track's start on the recording's
// host-clock reference with leading silence, and keeps the level of the last buffer.
//
// `append` and `padTo` run on the source's one serial queue; `level` is read from the
// main thread; `close` runs once that queue has been drained.
//
// The file stays readable while it grows: every buffer goes straight to the operating
// system and the header's data size is brought up to date every half second of track,
// so a process killed mid-recording leaves a complete file up to about then.
//
// When the system refuses a write (a full disk, a failing device) the writer stops
// writing, brings the header up to what the file holds and reports the errno once.
//
// With streamed compression the same samples also go, as the raw file holds them, to an
// AAC encoder writing name.partial.m4a beside the raw track, completed by `close`; the
// finalizer then only has to rename it. The raw track stays the copy that survives
// anything: an encoder error only drops the compressed file, and a crash leaves it
// incomplete, so the raw track is compressed later as without it.
//
// The system track's writer can hand its samples, as stored, to an EchoReference; the
// microphone's writer then sends what it compresses through an echo canceller against
// them. The raw microphone track stays exactly what the microphone heard.
class TrackWriter
{
public:
    enum class Compression { none, streamed };

    static constexpr int sampleRate = 48000;
    static constexpr int maxLeadingSilenceSeconds = 30;
    static constexpr int silenceChunkFrames = 48000;
    static constexpr int headerUpdateFrames = sampleRate / 2;
    static constexpr int writebackFrames = sampleRate * 5;
    // More than any output's latency: a longer overlap is a timing report gone wrong, and the
    // sound is kept rather than dropped for it.
    static constexpr int maxOverlapFrames = sampleRate * 2;

    // Creates (or truncates) the file. Throws FileError when it cannot be created.
    TrackWriter(const QString &path, quint64 referenceHostTime, Compression compression = Compression::none);
    ~TrackWriter();

    TrackWriter(const TrackWriter &) = delete;
    TrackWriter &operator=(const TrackWriter &) = delete;

    // Called at most once, on the thread whose write failed, with the system's errno. Set
    // before the first append.
    void setFailureHandler(std::function<void(int error)> handler);
    // The errno of the write that stopped the track; 0 while it writes. Same thread as append.
    int failure() const;

    // `hostTime`: host-clock nanoseconds of the buffer's first sample, when known.
    // Never throws: a buffer that cannot be converted is lost; one that cannot be written
    // stops the track (see setFailureHandler).
    void append(const AudioBuffer &buffer, std::optional<quint64> hostTime);

    enum class Overlap { none, allowed };
    // After a break in the source (a new device, the sound server back): writes silence
    // until the track reaches `hostTime`, so what follows stays aligned with the other
    // track. With `Overlap::allowed`, when the track already runs past `hostTime` (the old
    // device's sound was heard later than it was mixed, as behind a Bluetooth link), the
    // next buffers lose what overlaps it instead, up to `maxOverlapFrames`. Does nothing
    // before the first buffer or when the track's start is unknown.
    void padTo(quint64 hostTime, Overlap overlap = Overlap::none);

    float level() const;

    // Set before the first append. The system track: every sample written also goes to
    // `reference`, which is ended when the track closes or stops.
    void feedEchoReference(std::shared_ptr<EchoReference> reference);
    // The microphone track: the compressed copy is cleaned of what `reference` carries.
    // Throws std::runtime_error when the canceller cannot be set up.
    void cancelEchoFrom(std::shared_ptr<EchoReference> reference);

    // Same thread as append: whether the compressed copy is still being written.
    bool isCompressing() const;
    // For tests: the encoder fails at its next write, as on an encoding error.
    void breakEncoder();

    // Completes the file; later appends do nothing and the level reads 0.
    void close();

    // Room for the converted form of `frames` frames at `sampleRate` Hz.
    static qsizetype outputCapacity(qsizetype frames, int sourceRate);
    // RMS of `frames` samples; 0 for none.
    static float rms(const float *samples, qsizetype frames);

    struct State;

private:
    void writeSilence(qint64 frames);
    void writeFrames(const float *samples, qint64 frames);
    // After a refused write: the header up to date as far as the file goes, the handler told.
    void stopWriting();
    // Starts writing the new part of the file to the disk and drops the part written before.
    void writeBack();
    // Feeds the encoder what the raw file took; drops the encoder when it fails.
    void encode(const float *samples, qint64 frames);
    // Hands what the canceller has ready (everything with `final`) to the encoder.
    void encodeCleaned(bool final);
    void dropEncoder();

    quint64 m_reference;
    std::unique_ptr<State> d;
    std::atomic<float> m_level = 0;
};

} // namespace kalvoro
