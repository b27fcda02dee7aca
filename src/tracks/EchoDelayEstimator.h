#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>
#include <vector>

namespace kalvoro {

// Finds how much later the microphone hears what the computer plays: the delay at which a
// window of the microphone matches the system track best (generalised cross-correlation
// with phase transform at 8 kHz). Speaker, air, room and the output's own latency only
// move and colour the far side's sound; its phase still lines up at the true delay, with
// one sharp peak. A headset, or two unrelated voices, give no clear peak and no delay.
class EchoDelayEstimator
{
public:
    static constexpr int sampleRate = 48000;
    static constexpr int decimation = 6; // 8 kHz holds the voice's phase well enough

    // `windowFrames` of microphone are matched against `windowFrames + maxDelayFrames` of
    // reference ending at the same instant.
    EchoDelayEstimator(qint64 windowFrames, qint64 maxDelayFrames);
    ~EchoDelayEstimator();

    EchoDelayEstimator(const EchoDelayEstimator &) = delete;
    EchoDelayEstimator &operator=(const EchoDelayEstimator &) = delete;

    struct Result
    {
        qint64 delayFrames = 0; // at 48 kHz
        double score = 0;       // the peak, 0…1
    };

    // `microphone`: windowFrames samples; `reference`: windowFrames + maxDelayFrames samples
    // ending at the microphone window's end. Absent when either is too quiet or no single
    // delay stands out.
    std::optional<Result> estimate(const float *microphone, const float *reference);

    // The peak a delay needs to count, and how far it must stand above any other.
    static constexpr double minScore = 0.12;
    static constexpr double minRatio = 2.0;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace kalvoro
