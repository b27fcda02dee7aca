#pragma once

#include "AacEncoder.h"

#include <QString>

#include <optional>

namespace kalvoro {

// Compression of finished raw tracks into AAC, and the file checks the library store
// needs to finish recordings. No state; blocking and CPU-heavy, so never on the main thread.
namespace TrackFinalizer {

inline constexpr int bitRate = AacEncoder::bitRate;
inline constexpr int copyBufferFrames = 65536;
// Samples per frame of the AAC encoder.
inline constexpr int aacFrameSize = 1024;

// Compresses the raw track `path` (name.caf) into name.m4a beside it (AAC, 64 kbit/s, the
// raw track's rate and channels), written as name.partial.m4a and renamed when complete;
// then removes the raw file. Returns the audio length in seconds. At every moment one
// complete copy exists as name.caf or name.m4a. Throws FileError (the raw file cannot
// be read, the compressed one cannot be written or renamed) or CaptureError("buffer").
//
// A name.partial.m4a the track writer completed while recording is taken as it is when
// its length matches the raw track's to one AAC frame; any other is replaced.
//
// With `echoReference` (the system track's raw name.caf, 48 kHz mono like the microphone's)
// a compression made here runs the microphone through the echo canceller against it, as
// the track writer does while recording. A reference that does not open is not used.
double compress(const QString &path, const std::optional<QString> &echoReference = std::nullopt);

// name.partial.m4a beside the raw track name.caf: where the compressed copy is made.
QString partialPath(const QString &path);

// True for an ".m4a" name whose content starts with the CAF signature "caff".
bool isMislabeledCAF(const QString &path);

// The audio length in seconds of a raw or compressed track (encoder priming excluded);
// absent when the file does not open as audio or has no rate.
std::optional<double> length(const QString &path);

} // namespace TrackFinalizer

} // namespace kalvoro
