#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kalvoro {

// Changes the speed of mono float audio at TrackDecoder::sampleRate without changing its
// pitch (FFmpeg's atempo: overlapping windows, aligned by cross-correlation). Output sample
// n lies at input sample n × tempo. Used from one thread at a time.
class TempoFilter
{
public:
    // `tempo` between 0.5 and 2: above 1 faster. `isValid` is false when FFmpeg refuses it.
    explicit TempoFilter(double tempo);
    ~TempoFilter();

    TempoFilter(const TempoFilter &) = delete;
    TempoFilter &operator=(const TempoFilter &) = delete;

    bool isValid() const { return m_graph != nullptr; }
    double tempo() const { return m_tempo; }

    // Feeds input; what is ready comes out of `take`.
    void push(const float *samples, size_t count);
    // No more input: `take` then yields the tail the filter still holds.
    void finish();
    // Appends every output sample ready so far to `out`.
    void take(std::vector<float> &out);

private:
    struct Graph;

    double m_tempo;
    std::unique_ptr<Graph> m_graph;
    long long m_pushed = 0;
    bool m_broken = false;
};

} // namespace kalvoro
