#pragma once

#include "tracks/TrackWriter.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kalvoro {

// One capture source feeding one track writer, as the recorder drives it. A capture is
// started at most once; `stop` releases everything `start` made (also after a failed
// start), drains the source's queue and closes the writer, and may be called again.
//
// Starting comes in two halves so that several captures start at the same time: `begin`
// asks for the source and returns without waiting for it; `start` waits until it runs.
// Neither blocks the calling thread: a sound server that does not answer must not freeze
// the window.
class Capture
{
public:
    virtual ~Capture() = default;

    // Never throws: a failure is what `start` throws. Optional before `start`.
    virtual void begin() = 0;
    // Begins if that was not done, then waits on the event loop until the source runs.
    // Throws CaptureError, also when the capture is stopped or destroyed meanwhile (the
    // task then touches nothing of the capture any more).
    virtual QCoro::Task<void> start() = 0;
    virtual void stop() = 0;
    virtual TrackWriter &writer() = 0;
};

// The platform's sound system: the permission question and the two kinds of capture.
class CaptureBackend
{
public:
    virtual ~CaptureBackend() = default;

    // Whether the application may record audio.
    virtual QCoro::Task<bool> requestAccess() = 0;
    // The default input device.
    virtual std::unique_ptr<Capture> makeMicCapture(std::unique_ptr<TrackWriter> writer) = 0;
    // Everything the computer plays (the mix of all applications), never muting it.
    virtual std::unique_ptr<Capture> makeSystemCapture(std::unique_ptr<TrackWriter> writer) = 0;
};

} // namespace kalvoro
