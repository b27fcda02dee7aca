#include "EchoCanceller.h"

#include "EchoDelayEstimator.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kalvoro {

namespace {

// Samples from a running index on; the ones before `base` were let go.
struct Timeline
{
    std::vector<float> samples;
    qint64 base = 0;

    qint64 end() const { return base + static_cast<qint64>(samples.size()); }
    void append(const float *data, qint64 frames) { samples.insert(samples.end(), data, data + frames); }
    // Silence outside what is held.
    void copy(qint64 from, qint64 frames, float *out) const
    {
        for (qint64 i = 0; i < frames; ++i) {
            const qint64 at = from + i - base;
            out[i] = at >= 0 && at < static_cast<qint64>(samples.size()) ? samples[static_cast<size_t>(at)] : 0.0f;
        }
    }
    // Lets go of what lies before `index`, in whole seconds so it does not move memory often.
    void dropBefore(qint64 index)
    {
        const qint64 drop = std::min<qint64>(index - base, static_cast<qint64>(samples.size()));
        if (drop < EchoCanceller::sampleRate)
            return;
        samples.erase(samples.begin(), samples.begin() + drop);
        base += drop;
    }
};

// WebRTC's echo canceller on its own: no noise suppression, gain control or high-pass
// filter, since the user's voice is to stay as it is; the mildest suppression of what the
// linear filter leaves. Its extended (128 ms) filter covers the room's echo and what the
// estimator's shift leaves of the delay.
class Engine
{
public:
    // The band-splitting filters hold the microphone back by this many frames at 48 kHz.
    static constexpr qint64 latencyFrames = 382;

    Engine()
    {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        m_processing.reset(webrtc::AudioProcessing::Create(config));
        if (!m_processing)
            throw std::runtime_error("echo cancellation");
        auto *echo = m_processing->echo_cancellation();
        if (echo->enable_drift_compensation(false) != 0 ||
            echo->set_suppression_level(webrtc::EchoCancellation::kLowSuppression) != 0 || echo->Enable(true) != 0 ||
            m_processing->high_pass_filter()->Enable(false) != 0 ||
            m_processing->noise_suppression()->Enable(false) != 0 || m_processing->gain_control()->Enable(false) != 0)
            throw std::runtime_error("echo cancellation");
    }

    // `microphone` is cleaned in place; left as it was when the engine refuses the block.
    void process(float *reference, float *microphone)
    {
        const webrtc::StreamConfig stream(EchoCanceller::sampleRate, 1, false);
        float *far = reference;
        if (m_processing->ProcessReverseStream(&far, stream, stream, &far) != 0)
            return;
        // The tracks are aligned already: no capture or playout delay to report.
        m_processing->set_stream_delay_ms(0);
        std::copy(microphone, microphone + EchoCanceller::blockFrames, m_block.begin());
        float *near = m_block.data();
        if (m_processing->ProcessStream(&near, stream, stream, &near) != 0)
            return;
        std::copy(m_block.begin(), m_block.end(), microphone);
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> m_processing;
    std::array<float, EchoCanceller::blockFrames> m_block{};
};

} // namespace

struct EchoCanceller::State
{
    Timeline mic;
    Timeline ref;
    bool referenceEnded = false;
    qint64 processed = 0;    // the next microphone frame to come out
    qint64 nextEstimate = 0; // the hop whose delay is looked for next
    bool engaged = false;
    qint64 delay = 0;
    EchoDelayEstimator estimator{windowFrames, maxDelayFrames};
    std::unique_ptr<Engine> engine;
    std::vector<float> micWindow = std::vector<float>(static_cast<size_t>(windowFrames));
    std::vector<float> refWindow = std::vector<float>(static_cast<size_t>(windowFrames + maxDelayFrames));
    std::array<float, blockFrames> micBlock{};
    std::array<float, blockFrames> refBlock{};

    // The estimate for hop k looks at the two seconds it is used for.
    static qint64 estimateEnd(qint64 hop) { return hop * hopFrames + windowFrames; }

    bool ready(bool final) const
    {
        const qint64 needed = estimateEnd(processed / hopFrames);
        if (final)
            return processed < mic.end();
        if (mic.end() < needed)
            return false;
        // A late reference may hold the microphone back a while, never indefinitely.
        return referenceEnded || ref.end() >= needed || mic.end() - needed >= maxReferenceWait;
    }

    void estimate(qint64 hop)
    {
        const qint64 end = estimateEnd(hop);
        mic.copy(end - windowFrames, windowFrames, micWindow.data());
        ref.copy(end - windowFrames - maxDelayFrames, windowFrames + maxDelayFrames, refWindow.data());
        const auto found = estimator.estimate(micWindow.data(), refWindow.data());
        if (!found)
            return;
        // A delay that only wobbles keeps the canceller's filter where it has converged.
        constexpr qint64 tolerance = sampleRate / 500; // 2 ms
        if (!engaged || std::abs(found->delayFrames - delay) > tolerance)
            delay = found->delayFrames;
        if (!engaged) {
            engaged = true;
            engine = std::make_unique<Engine>();
            // Fills the engine's filters with what precedes the first block it cleans, so
            // that block comes out whole.
            runEngine(hop * hopFrames - blockFrames);
        }
    }

    // The engine's output is `latencyFrames` behind its input: it is fed that far ahead, so
    // the block that comes out is the one at `at`.
    void runEngine(qint64 at)
    {
        mic.copy(at + Engine::latencyFrames, blockFrames, micBlock.data());
        ref.copy(at + Engine::latencyFrames - delay + leadFrames, blockFrames, refBlock.data());
        engine->process(refBlock.data(), micBlock.data());
    }

    void processBlock(std::vector<float> &out)
    {
        const qint64 hop = processed / hopFrames;
        while (nextEstimate <= hop)
            estimate(nextEstimate++);
        const qint64 frames = std::min(blockFrames, mic.end() - processed);
        if (engaged)
            runEngine(processed);
        else
            mic.copy(processed, blockFrames, micBlock.data());
        out.insert(out.end(), micBlock.begin(), micBlock.begin() + frames);
        processed += blockFrames;
        // What the next estimates and blocks may still read.
        const qint64 keep = std::min(estimateEnd(processed / hopFrames) - windowFrames, processed) - blockFrames;
        mic.dropBefore(keep);
        ref.dropBefore(keep - maxDelayFrames - blockFrames);
    }
};

EchoCanceller::EchoCanceller() : d(std::make_unique<State>())
{
    // Fails here, not in the middle of a recording.
    Engine check;
}

EchoCanceller::~EchoCanceller() = default;

void EchoCanceller::pushReference(const float *samples, qint64 frames)
{
    if (frames <= 0)
        return;
    d->ref.append(samples, frames);
    // A microphone that stopped delivering (a device gone) must not make the reference pile up.
    if (d->ref.end() - d->processed > maxReferenceAhead)
        d->ref.dropBefore(d->ref.end() - maxReferenceAhead);
}

void EchoCanceller::skipReference(qint64 frames)
{
    if (frames <= 0)
        return;
    const qint64 next = d->ref.end() + frames;
    d->ref.samples.clear();
    d->ref.base = next;
}

void EchoCanceller::endReference()
{
    d->referenceEnded = true;
}

void EchoCanceller::pushMicrophone(const float *samples, qint64 frames)
{
    if (frames > 0)
        d->mic.append(samples, frames);
}

void EchoCanceller::pull(std::vector<float> &out, bool final)
{
    while (d->ready(final))
        d->processBlock(out);
}

void EchoReference::push(const float *samples, qint64 frames)
{
    if (frames <= 0)
        return;
    std::lock_guard lock(m_mutex);
    // Bounded like the canceller's own store, should the microphone side stop taking.
    if (static_cast<qint64>(m_pending.size()) + frames > EchoCanceller::maxReferenceAhead) {
        m_dropped += static_cast<qint64>(m_pending.size());
        m_pending.clear();
    }
    m_pending.insert(m_pending.end(), samples, samples + frames);
}

void EchoReference::end()
{
    std::lock_guard lock(m_mutex);
    m_ended = true;
}

void EchoReference::deliverTo(EchoCanceller &canceller)
{
    std::vector<float> arrived;
    bool ended = false;
    qint64 dropped = 0;
    {
        std::lock_guard lock(m_mutex);
        arrived.swap(m_pending);
        ended = m_ended;
        dropped = std::exchange(m_dropped, 0);
    }
    canceller.skipReference(dropped);
    canceller.pushReference(arrived.data(), static_cast<qint64>(arrived.size()));
    if (ended)
        canceller.endReference();
}

} // namespace kalvoro
