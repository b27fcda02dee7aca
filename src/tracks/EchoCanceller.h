#pragma once

#include <QtGlobal>

#include <memory>
#include <mutex>
#include <vector>

namespace kalvoro {

// Takes the far side of a call out of the microphone track: what the computer played (the
// system track of the same instants) and the microphone then heard from the speakers.
// Both tracks are 48 kHz mono and start at the same instant, as the track writers make them.
//
// An echo canceller made for calls (WebRTC's audio processing) does the work. In front of
// it, a delay estimator finds, every two seconds, how much later the microphone hears the
// output (speaker, air and the output's latency: up to half a second with Bluetooth) and
// hands the canceller the reference shifted by that much, so it only follows what is left.
// Until an echo path is found the microphone passes through untouched: with a headset
// the user's voice comes out as it went in.
//
// To know the delay for a stretch it looks up to two seconds ahead, so output follows
// input by that much. Deterministic: the same two tracks give the same output in any
// pieces, while recording or from the raw files afterwards, unless the reference came more
// than `maxReferenceWait` behind the microphone; then that stretch is cleaned against
// what had arrived (silence at worst: left as it was).
//
// Not thread-safe: one thread pushes and pulls.
class EchoCanceller
{
public:
    static constexpr int sampleRate = 48000;
    static constexpr qint64 blockFrames = sampleRate / 100;  // the canceller's 10 ms
    static constexpr qint64 windowFrames = 2 * sampleRate;   // one delay estimate every two seconds,
    static constexpr qint64 hopFrames = windowFrames;        // over the two seconds it is for
    static constexpr qint64 maxDelayFrames = sampleRate / 2; // the longest echo delay looked for
    static constexpr qint64 leadFrames = sampleRate / 50;    // the canceller's filter wants the reference 20 ms ahead
    static constexpr qint64 maxReferenceWait = 3 * sampleRate;
    static constexpr qint64 maxReferenceAhead = 30 * sampleRate;

    // Throws std::runtime_error when the processing cannot be set up.
    EchoCanceller();
    ~EchoCanceller();

    EchoCanceller(const EchoCanceller &) = delete;
    EchoCanceller &operator=(const EchoCanceller &) = delete;

    void pushReference(const float *samples, qint64 frames);
    // `frames` of reference were lost on the way: they read as silence.
    void skipReference(qint64 frames);
    // No more reference comes (the system track ended): what is missing is silence.
    void endReference();
    void pushMicrophone(const float *samples, qint64 frames);

    // Appends the cleaned microphone that is ready. With `final` (the microphone ended),
    // everything pushed comes out.
    void pull(std::vector<float> &out, bool final = false);

private:
    struct State;
    std::unique_ptr<State> d;
};

// The system track's samples on their way from its writer's thread to the microphone's,
// where the canceller runs. The system side never waits for the microphone side.
class EchoReference
{
public:
    void push(const float *samples, qint64 frames);
    // No more samples come.
    void end();
    // Moves what arrived into the canceller (and the end, once it came).
    void deliverTo(EchoCanceller &canceller);

private:
    std::mutex m_mutex;
    std::vector<float> m_pending;
    qint64 m_dropped = 0;
    bool m_ended = false;
};

} // namespace kalvoro
