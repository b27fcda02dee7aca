#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace kalvoro::testing {

// Russian speech synthesised with espeak-ng, 48 kHz mono: a far-side voice and a near one
// (a different speaker, pitch and text), so that an echo canceller has real voices to tell apart.
struct Voices
{
    std::vector<float> far;
    std::vector<float> near;
};
// Made once per process; absent (with the reason in `error`) when espeak-ng or sox fails.
const std::optional<Voices> &voices(QString *error = nullptr);

// The stretches of a test conversation, in samples: the far side alone, then the near side
// alone, then both at once. `near` holds what the microphone's owner said, `far` what the
// computer played, each where it was said.
struct Conversation
{
    std::vector<float> far;
    std::vector<float> near;
    qint64 farOnlyFrom = 0, farOnlyTo = 0;
    qint64 nearOnlyFrom = 0, nearOnlyTo = 0;
    qint64 bothFrom = 0, bothTo = 0;
};
// `lead`: silence before the far side starts; the same after the end.
Conversation converse(const Voices &voices, qint64 lead = 24000);

// A 48 kHz mono file in libsndfile's `format`: by default a 16-bit WAV file, for a player to
// play into the sound server.
bool writeTrack(const QString &path, const std::vector<float> &samples, int format = 0x010002);

// Echo measures over [from, to) of equally long tracks.
double rms(const std::vector<float> &samples, qint64 from, qint64 to);
// In dB: how much louder `before` is than `after`.
double levelDrop(const std::vector<float> &before, const std::vector<float> &after, qint64 from, qint64 to);
// The highest normalised correlation of `a` with `b` shifted by up to ±maxLag samples.
double correlation(const std::vector<float> &a, const std::vector<float> &b, qint64 from, qint64 to, qint64 maxLag);

} // namespace kalvoro::testing
