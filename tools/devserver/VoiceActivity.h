#pragma once

// Stand-in for recognition: decodes a track and finds where someone speaks by the energy of
// short frames. No words are recognised.

#include <QList>
#include <QString>

#include <stdexcept>

namespace kalvoro::devserver {

class TrackDecodeError : public std::runtime_error
{
public:
    explicit TrackDecodeError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

struct VoiceSpan
{
    double start = 0;
    double end = 0;
};

struct TrackActivity
{
    double durationSeconds = 0;
    QList<VoiceSpan> spans;
};

namespace VoiceActivity {

inline constexpr int analysisRate = 16000;
inline constexpr double frameSeconds = 0.02;
// About -40 dBFS: quieter frames count as silence.
inline constexpr double threshold = 0.01;
// Pauses shorter than this stay inside one span; shorter blips are dropped.
inline constexpr double bridgeSeconds = 0.4;
inline constexpr double minimumSeconds = 0.2;
// Long monologues are cut so a segment stays readable.
inline constexpr double longestSeconds = 30;

// Throws TrackDecodeError (in Russian) when the file cannot be opened or decoded as audio.
TrackActivity analyse(const QString &path);

} // namespace VoiceActivity

} // namespace kalvoro::devserver
