#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace kalvoro::testing {

// Writes a mono 48 kHz AAC track of `seconds` whose samples follow the FFmpeg expression
// `expression` of t. Returns false when ffmpeg fails.
inline bool makeTrack(const QString &path, const QString &expression, double seconds, bool faststart = false)
{
    QStringList arguments{
        QStringLiteral("-nostdin"),  QStringLiteral("-y"),
        QStringLiteral("-loglevel"), QStringLiteral("error"),
        QStringLiteral("-f"),        QStringLiteral("lavfi"),
        QStringLiteral("-i"),        QStringLiteral("aevalsrc='%1':s=48000:d=%2").arg(expression).arg(seconds),
        QStringLiteral("-c:a"),      QStringLiteral("aac"),
        QStringLiteral("-b:a"),      QStringLiteral("64k")};
    if (faststart)
        arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    arguments << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

inline QString tone(double frequency, double amplitude = 0.25)
{
    return QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(frequency);
}

} // namespace kalvoro::testing
