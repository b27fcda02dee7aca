#pragma once

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace kalvoro {

// The application writes no log: FFmpeg's messages (encoder statistics, warnings) stay
// quiet; its errors reach the caller as return codes.
inline void quietFFmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace kalvoro
