#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kalvoro::testing {

// Mono samples of a track file, read the way a player would.
struct Track
{
    std::vector<float> samples;
    int rate = 0;

    double seconds() const { return rate > 0 ? static_cast<double>(samples.size()) / rate : 0; }
};

// A raw track through libsndfile (channels averaged).
std::optional<Track> readRaw(const QString &path);

// A compressed track decoded with FFmpeg from its first sample, the encoder's priming
// trimmed as the container says.
std::optional<Track> decodeCompressed(const QString &path);

struct CompressedInfo
{
    QString codec;
    QString container;
    int rate = 0;
    int channels = 0;
    qint64 bitRate = 0;
};
std::optional<CompressedInfo> probeCompressed(const QString &path);

// Amplitude of the `frequency` component between `from` and `to` seconds.
double toneAmplitude(const Track &track, double frequency, double from, double to);

// The frequency with the most energy between `from` and `to` seconds, searched from 50 Hz
// to 5 kHz in 5 Hz steps.
double dominantFrequency(const Track &track, double from, double to);

// RMS between `from` and `to` seconds.
double rms(const Track &track, double from, double to);

// Where the `frequency` component reaches `threshold` in a sliding 10 ms window, in
// seconds: the end of the first such window after `after` (the same short lag for every
// track, so differences between onsets are exact to about a millisecond).
std::optional<double> toneOnset(const Track &track, double frequency, double threshold, double after = 0);
// The start of the last such window ending before `before`.
std::optional<double> toneEnd(const Track &track, double frequency, double threshold, double before);

} // namespace kalvoro::testing
