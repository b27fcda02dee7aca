#pragma once

// Small shared pieces for code that calls FFmpeg.

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <QString>

#include <cerrno>
#include <cstdint>
#include <mutex>

namespace kalvoro {

// FFmpeg spells these constants with C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
inline constexpr int avEndOfFile = AVERROR_EOF;
inline constexpr int avAgain = AVERROR(EAGAIN);
inline constexpr int64_t avNoTimestamp = AV_NOPTS_VALUE;
#pragma GCC diagnostic pop

// FFmpeg's own text for an error code.
inline QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The application writes no log: FFmpeg's messages (encoder statistics, warnings) stay
// quiet; its errors reach the caller as return codes.
inline void quietFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace kalvoro
