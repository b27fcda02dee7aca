/*
 * Synthesises two voices with command-line tools, lays them out as a conversation and measures how
 * loud or how alike tracks are. The voices are made on the first request and then kept for the
 * process, whether that worked or not. converse places them in two equally long tracks, and the
 * sample positions it returns can serve as the from and to of the measures.
 */
#include "Speech.h"

#include "tracks/TrackWriter.h"

#include <QProcess>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace kalvoro::testing {

namespace {

bool runTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started, so a missing tool,
    // a timeout, a crash and a non-zero exit code all end here.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError()) +
                     process.errorString();
        return false;
    }
    return true;
}

std::optional<std::vector<float>> speak(const QTemporaryDir &dir, const QString &name, const QStringList &voice,
                                        const QString &text, QString *error)
{
    const QString spoken = dir.filePath(name + QStringLiteral(".wav"));
    const QString resampled = dir.filePath(name + QStringLiteral("-48k.wav"));
    // sox runs only if espeak-ng succeeded. Its output is forced to 48 kHz and one channel, so
    // below one frame is one float and info.frames is the full buffer size.
    if (!runTool(QStringLiteral("espeak-ng"), voice + QStringList{QStringLiteral("-w"), spoken, text}, error) ||
        !runTool(QStringLiteral("sox"),
                 {spoken, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("1"),
                  QStringLiteral("-b"), QStringLiteral("16"), resampled},
                 error))
        return std::nullopt;
    SF_INFO info{};
    SNDFILE *file = sf_open(resampled.toLocal8Bit().constData(), SFM_READ, &info);
    if (!file) {
        if (error)
            *error = QStringLiteral("cannot read ") + resampled;
        return std::nullopt;
    }
    std::vector<float> samples(static_cast<size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

std::optional<Voices> makeVoices(QString *error)
{
    // The folder and its WAV files are deleted on return; the samples are already in memory by
    // then.
    QTemporaryDir dir;
    auto far = speak(dir, QStringLiteral("far"),
                     {QStringLiteral("-v"), QStringLiteral("ru"), QStringLiteral("-s"), QStringLiteral("150")},
                     QStringLiteral("Добрый день, коллеги. Сегодня обсудим план на квартал и бюджет отдела."), error);
    auto near = speak(dir, QStringLiteral("near"),
                      {QStringLiteral("-v"), QStringLiteral("ru+f3"), QStringLiteral("-p"), QStringLiteral("70"),
                       QStringLiteral("-s"), QStringLiteral("160")},
                      QStringLiteral("Спасибо, у меня вопросы по срокам и по задачам команды."), error);
    // The second voice is attempted even if the first failed. The error text is written only on
    // failure, so a near voice that works leaves the far one's reason in place.
    if (!far || !near)
        return std::nullopt;
    return Voices{std::move(*far), std::move(*near)};
}

} // namespace

const std::optional<Voices> &voices(QString *error)
{
    // Must be declared before the voices, whose initialiser fills it. A failure is cached like a
    // success, so every later call reports the same reason; after a success the caller's text
    // becomes empty.
    static QString reason;
    static const std::optional<Voices> made = makeVoices(&reason);
    if (error)
        *error = reason;
    return made;
}

Conversation converse(const Voices &voices, qint64 lead)
{
    Conversation c;
    const auto farLength = static_cast<qint64>(voices.far.size());
    const auto nearLength = static_cast<qint64>(voices.near.size());
    // With a lead of 24000, a far voice of 96000 samples and a near one of 72000: far alone is
    // 24000 to 120000, near alone 144000 to 216000, both 240000 to 312000, and the total is
    // 360000.
    c.farOnlyFrom = lead;
    c.farOnlyTo = lead + farLength;
    c.nearOnlyFrom = c.farOnlyTo + lead;
    c.nearOnlyTo = c.nearOnlyFrom + nearLength;
    c.bothFrom = c.nearOnlyTo + lead;
    // The stretch is as long as the near voice; the far one fills it only if it is at least as
    // long.
    c.bothTo = c.bothFrom + nearLength;
    // Uses the longer voice, so that both final copies fit whichever it is.
    const qint64 total = c.bothFrom + std::max(farLength, nearLength) + lead;
    c.far.assign(static_cast<size_t>(total), 0.0f);
    c.near.assign(static_cast<size_t>(total), 0.0f);
    std::copy(voices.far.begin(), voices.far.end(), c.far.begin() + c.farOnlyFrom);
    std::copy(voices.near.begin(), voices.near.end(), c.near.begin() + c.nearOnlyFrom);
    std::copy(voices.far.begin(), voices.far.end(), c.far.begin() + c.bothFrom);
    std::copy(voices.near.begin(), voices.near.end(), c.near.begin() + c.bothFrom);
    return c;
}

// The header writes this default format as a bare number, which spares its users sndfile.h; the
// build stops if the two ever differ.
static_assert((SF_FORMAT_WAV | SF_FORMAT_PCM_16) == 0x010002);

bool writeTrack(const QString &path, const std::vector<float> &samples, int format)
{
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = format;
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return true;
}

double rms(const std::vector<float> &samples, qint64 from, qint64 to)
{
    // Only the upper end is clamped, so from must not be negative. An empty or reversed range
    // gives 0.
    to = std::min<qint64>(to, static_cast<qint64>(samples.size()));
    return to > from ? TrackWriter::rms(samples.data() + from, to - from) : 0;
}

double levelDrop(const std::vector<float> &before, const std::vector<float> &after, qint64 from, qint64 to)
{
    // The floor keeps silence from dividing by zero or taking the logarithm of zero. A fall from
    // 0.1 to 0.01 gives 20 dB, and two silent stretches give 0 dB.
    return 20 * std::log10(std::max(rms(before, from, to), 1e-12) / std::max(rms(after, from, to), 1e-12));
}

double correlation(const std::vector<float> &a, const std::vector<float> &b, qint64 from, qint64 to, qint64 maxLag)
{
    double best = -1;
    // A positive lag means that b comes later than a: with a = {1, 2} and b = {0, 1, 2}, lag 1
    // gives ab = aa = bb = 5, so the result is 1. The cost grows with the range times 2 * maxLag +
    // 1.
    for (qint64 lag = -maxLag; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (qint64 i = from; i < to; ++i) {
            const qint64 j = i + lag;
            // Pairs that fall outside either track are left out of all three sums, so a shift is
            // normalised over its overlap alone.
            if (i < 0 || j < 0 || i >= static_cast<qint64>(a.size()) || j >= static_cast<qint64>(b.size()))
                continue;
            const double x = a[static_cast<size_t>(i)];
            const double y = b[static_cast<size_t>(j)];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // The tiny term makes silence score 0 instead of dividing by zero. The sign is kept, so an
        // inverted copy does not count as a match.
        best = std::max(best, ab / std::sqrt(aa * bb + 1e-30));
    }
    return best;
}

} // namespace kalvoro::testing
