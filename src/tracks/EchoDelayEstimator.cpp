#include "EchoDelayEstimator.h"

extern "C" {
#include <libavutil/tx.h>
}

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace kalvoro {

namespace {

constexpr double quietRms = 1e-4; // about −80 dBFS: nothing to match in digital silence

double hann(double at, double length)
{
    return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * at / length);
}

// Flat but for a twentieth of the window at either end.
double edgeTaper(double at, double length)
{
    const double ramp = length / 20;
    if (at < ramp)
        return hann(at, 2 * ramp);
    if (at > length - ramp)
        return hann(length - at, 2 * ramp);
    return 1;
}

AVTXContext *makeTransform(int length, bool inverse, av_tx_fn &function)
{
    AVTXContext *context = nullptr;
    const float scale = 1.0f;
    if (av_tx_init(&context, &function, AV_TX_FLOAT_FFT, inverse ? 1 : 0, length, &scale, AV_TX_UNALIGNED) < 0)
        throw std::runtime_error("FFT");
    return context;
}

} // namespace

struct EchoDelayEstimator::State
{
    qint64 window = 0;   // microphone samples at 8 kHz
    qint64 maxDelay = 0; // at 8 kHz
    int length = 0;      // of the transforms
    AVTXContext *forward = nullptr;
    AVTXContext *inverse = nullptr;
    av_tx_fn forwardFn = nullptr;
    av_tx_fn inverseFn = nullptr;
    std::vector<AVComplexFloat> input, mic, ref, cross;

    ~State()
    {
        av_tx_uninit(&forward);
        av_tx_uninit(&inverse);
    }

    // Averages `decimation` samples into one (the same linear filter on both signals keeps
    // their delay) and returns the RMS. The microphone's window is tapered (Hann) so that its
    // edges match nothing; the reference's only at its far ends, since tapering it the
    // same way would pull the peak towards the windows' centres.
    double load(const float *samples, qint64 count, std::vector<AVComplexFloat> &spectrum, bool fullTaper)
    {
        std::fill(input.begin(), input.end(), AVComplexFloat{0, 0});
        double energy = 0;
        for (qint64 i = 0; i < count; ++i) {
            float sum = 0;
            for (int j = 0; j < decimation; ++j)
                sum += samples[i * decimation + j];
            const float value = sum / decimation;
            energy += static_cast<double>(value) * value;
            const double taper = fullTaper ? hann(static_cast<double>(i) + 0.5, static_cast<double>(count))
                                           : edgeTaper(static_cast<double>(i) + 0.5, static_cast<double>(count));
            input[static_cast<size_t>(i)] = AVComplexFloat{static_cast<float>(value * taper), 0};
        }
        forwardFn(forward, spectrum.data(), input.data(), sizeof(AVComplexFloat));
        return std::sqrt(energy / static_cast<double>(std::max<qint64>(count, 1)));
    }
};

EchoDelayEstimator::EchoDelayEstimator(qint64 windowFrames, qint64 maxDelayFrames) : d(std::make_unique<State>())
{
    d->window = windowFrames / decimation;
    d->maxDelay = maxDelayFrames / decimation;
    d->length = 1;
    while (d->length < 2 * d->window + d->maxDelay)
        d->length *= 2;
    d->forward = makeTransform(d->length, false, d->forwardFn);
    d->inverse = makeTransform(d->length, true, d->inverseFn);
    const auto size = static_cast<size_t>(d->length);
    d->input.resize(size);
    d->mic.resize(size);
    d->ref.resize(size);
    d->cross.resize(size);
}

EchoDelayEstimator::~EchoDelayEstimator() = default;

std::optional<EchoDelayEstimator::Result> EchoDelayEstimator::estimate(const float *microphone, const float *reference)
{
    // The far side is silent most of the time the user speaks: nothing to look for then.
    if (d->load(reference, d->window + d->maxDelay, d->ref, false) < quietRms ||
        d->load(microphone, d->window, d->mic, true) < quietRms)
        return std::nullopt;

    // Only bins where both carry sound: whitening empty ones would only add noise.
    double micPower = 0;
    double refPower = 0;
    for (int k = 0; k < d->length; ++k) {
        micPower +=
            std::norm(std::complex<float>(d->mic[static_cast<size_t>(k)].re, d->mic[static_cast<size_t>(k)].im));
        refPower +=
            std::norm(std::complex<float>(d->ref[static_cast<size_t>(k)].re, d->ref[static_cast<size_t>(k)].im));
    }
    const double micFloor = 1e-4 * micPower / d->length;
    const double refFloor = 1e-4 * refPower / d->length;
    qint64 used = 0;
    for (size_t k = 0; k < d->cross.size(); ++k) {
        const std::complex<float> m(d->mic[k].re, d->mic[k].im);
        const std::complex<float> r(d->ref[k].re, d->ref[k].im);
        const std::complex<float> product = std::conj(m) * r;
        const float magnitude = std::abs(product);
        if (std::norm(m) <= micFloor || std::norm(r) <= refFloor || magnitude <= 0) {
            d->cross[k] = AVComplexFloat{0, 0};
            continue;
        }
        d->cross[k] = AVComplexFloat{product.real() / magnitude, product.imag() / magnitude};
        ++used;
    }
    if (used == 0)
        return std::nullopt;
    d->inverseFn(d->inverse, d->input.data(), d->cross.data(), sizeof(AVComplexFloat));

    // Element k of the correlation pairs the microphone with the reference k samples into
    // its longer window: a delay of maxDelay − k.
    qint64 best = 0;
    float bestValue = -1;
    for (qint64 k = 0; k <= d->maxDelay; ++k) {
        if (d->input[static_cast<size_t>(k)].re > bestValue) {
            bestValue = d->input[static_cast<size_t>(k)].re;
            best = k;
        }
    }
    constexpr qint64 peakWidth = 8; // 1 ms at 8 kHz
    float runnerUp = 0;
    for (qint64 k = 0; k <= d->maxDelay; ++k)
        if (std::abs(k - best) > peakWidth)
            runnerUp = std::max(runnerUp, d->input[static_cast<size_t>(k)].re);
    const double score = bestValue / static_cast<double>(used);
    if (score < minScore || bestValue < minRatio * runnerUp)
        return std::nullopt;
    return Result{(d->maxDelay - best) * decimation, score};
}

} // namespace kalvoro
