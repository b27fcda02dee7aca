/*
 * Stretches mono float audio through a chain of three FFmpeg filters: an input buffer, atempo and
 * an output buffer. Samples enter with push, stay in the graph until take pulls out what is ready,
 * and finish marks the end so that the held tail comes out too. If the chain cannot be built, the
 * graph pointer is null and push, finish and take do nothing.
 */
#include "TempoFilter.h"

#include "TrackDecoder.h"
#include "tracks/FFmpeg.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <string>

namespace kalvoro {

struct TempoFilter::Graph
{
    AVFilterGraph *graph = avfilter_graph_alloc();
    // Both ends are owned by the graph and must not be freed on their own.
    AVFilterContext *source = nullptr;
    AVFilterContext *sink = nullptr;
    AVFrame *frame = av_frame_alloc();

    ~Graph()
    {
        av_frame_free(&frame);
        // Frees the filters with it.
        avfilter_graph_free(&graph);
    }

    // A failed step leaves the chain half built; the constructor then drops the whole Graph, whose
    // destructor frees what was made.
    bool build(double tempo)
    {
        if (!graph || !frame)
            return false;
        // With one tick per sample, the pts set in push is simply the count of samples fed before.
        const std::string sourceArguments = "time_base=1/" + std::to_string(TrackDecoder::sampleRate) +
                                            ":sample_rate=" + std::to_string(TrackDecoder::sampleRate) +
                                            ":sample_fmt=flt:channel_layout=mono";
        const std::string tempoArguments = "tempo=" + std::to_string(tempo);
        AVFilterContext *stretch = nullptr;
        if (avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", sourceArguments.c_str(),
                                         nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&stretch, avfilter_get_by_name("atempo"), "tempo", tempoArguments.c_str(),
                                         nullptr, graph) < 0 ||
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph) <
                0)
            return false;
        // The same format out as in: atempo works on float, so nothing converts on the way.
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
        // The size covers the one format, not the AV_SAMPLE_FMT_NONE behind it.
        if (av_opt_set_bin(sink, "sample_fmts", reinterpret_cast<const uint8_t *>(formats), sizeof formats[0],
                           AV_OPT_SEARCH_CHILDREN) < 0)
            return false;
        // Configuring comes last because it negotiates formats over the finished links.
        return avfilter_link(source, 0, stretch, 0) >= 0 && avfilter_link(stretch, 0, sink, 0) >= 0 &&
               avfilter_graph_config(graph, nullptr) >= 0;
    }
};

TempoFilter::TempoFilter(double tempo) : m_tempo(tempo), m_graph(std::make_unique<Graph>())
{
    quietFFmpeg();
    if (!m_graph->build(tempo))
        m_graph.reset();
}

TempoFilter::~TempoFilter() = default;

void TempoFilter::push(const float *samples, size_t count)
{
    if (!m_graph || m_broken || count == 0)
        return;
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return;
    frame->format = AV_SAMPLE_FMT_FLT;
    frame->sample_rate = TrackDecoder::sampleRate;
    frame->nb_samples = static_cast<int>(count);
    frame->pts = m_pushed;
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // The format, sample count and layout must be set first: av_frame_get_buffer works out the
    // buffer size from them.
    if (av_channel_layout_copy(&frame->ch_layout, &mono) >= 0 && av_frame_get_buffer(frame, 0) >= 0) {
        std::memcpy(frame->data[0], samples, count * sizeof(float));
        // The filter takes the frame's reference. One that refuses input has broken down:
        // it gives nothing more, and the stream ends as at the end of the tracks.
        if (av_buffersrc_add_frame(m_graph->source, frame) < 0)
            m_broken = true;
        // Blocks of 1024 samples thus get pts 0, 1024, 2048 and so on.
        m_pushed += static_cast<long long>(count);
    }
    av_frame_free(&frame);
}

void TempoFilter::finish()
{
    // A null frame tells the source that the stream has ended.
    if (m_graph && av_buffersrc_add_frame(m_graph->source, nullptr) < 0)
        m_broken = true;
}

void TempoFilter::take(std::vector<float> &out)
{
    if (!m_graph)
        return;
    AVFrame *frame = m_graph->frame;
    // A negative result means either that more input is needed or that the stream is over; both
    // end the loop.
    while (av_buffersink_get_frame(m_graph->sink, frame) >= 0) {
        const auto *samples = reinterpret_cast<const float *>(frame->data[0]);
        out.insert(out.end(), samples, samples + frame->nb_samples);
        av_frame_unref(frame);
    }
}

} // namespace kalvoro
