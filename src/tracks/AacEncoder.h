#pragma once

#include <QString>

#include <memory>

namespace kalvoro {

// One AAC track (64 kbit/s, the given rate and channels) in an MPEG-4 audio file, fed
// with interleaved float samples. The one encoder setting of the library: the track
// writer streams into it while recording, the finalizer compresses raw tracks with it,
// so both produce the same files.
class AacEncoder
{
public:
    static constexpr int bitRate = 64000;

    // Creates (or truncates) the file and writes its header. Throws FileError, or
    // std::bad_alloc.
    AacEncoder(const QString &path, int rate, int channels);
    ~AacEncoder();

    AacEncoder(const AacEncoder &) = delete;
    AacEncoder &operator=(const AacEncoder &) = delete;

    // Encodes every whole frame of what was written so far. Throws FileError.
    void write(const float *interleaved, qint64 frames);

    // Encodes what is left, completes the file and puts it on disk. Throws FileError.
    void finish();

    const QString &path() const;
    // Samples per AAC frame: the precision of an encoded track's length.
    int frameSize() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace kalvoro
