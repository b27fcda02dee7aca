#include "PulseTestSupport.h"

#include "platform/pulse/SystemTapCapture.h"
#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>

#include <cstdio>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The index of the playback stream called `name` (one of them), or an empty string.
QString sinkInput(const PulseSandbox &sandbox, const QString &name)
{
    QByteArray listed;
    if (!sandbox.pactl({u"list"_s, u"sink-inputs"_s}, &listed))
        return {};
    static const QRegularExpression index(QStringLiteral("^Sink Input #(\\d+)"));
    for (const QString &block : QString::fromUtf8(listed).split(u"\n\n"_s)) {
        const QRegularExpressionMatch match = index.match(block.trimmed());
        if (match.hasMatch() && block.contains(u"media.name = \"%1\""_s.arg(name)))
            return match.captured(1);
    }
    return {};
}

// The output the playback stream called `name` plays on, by the output's name; empty when
// the stream or the output is not listed.
QString sinkOf(const PulseSandbox &sandbox, const QString &name)
{
    QByteArray streams;
    QByteArray sinks;
    if (!sandbox.pactl({u"list"_s, u"sink-inputs"_s}, &streams) ||
        !sandbox.pactl({u"list"_s, u"short"_s, u"sinks"_s}, &sinks))
        return {};
    static const QRegularExpression sinkLine(QStringLiteral("^\\s*Sink: (\\d+)$"), QRegularExpression::MultilineOption);
    QString index;
    for (const QString &block : QString::fromUtf8(streams).split(u"\n\n"_s))
        if (block.contains(u"media.name = \"%1\""_s.arg(name)))
            index = sinkLine.match(block).captured(1);
    if (index.isEmpty())
        return {};
    for (const QString &line : QString::fromUtf8(sinks).split(u'\n')) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 1 && fields[0] == index)
            return fields[1];
    }
    return {};
}

// The call application's stream is moved between outputs while it plays, as a desktop's
// volume control or session manager does (PipeWire moves streams itself when a headset comes
// and goes). The system track hears what plays on the default output, from the moment it
// plays there, and its timeline runs on undisturbed.
TEST(SoundServerTest, AStreamMovedOntoTheDefaultOutputIsHeardAndOneMovedAwayIsNot)
{
    QStringList script = PulseSandbox::callAndMicrophone();
    script << u"load-module module-null-sink sink_name=headphones rate=48000 channels=2"_s;
    PulseSandbox sandbox(script);
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    TonePlayer remote(sandbox.server(), u"headphones"_s, 440);
    remote.setStreamName(u"call audio"_s);
    remote.start();
    // Playing where it asked to: on PipeWire a new stream is listed before the session manager
    // links it, and a move before that is undone by the linking.
    ASSERT_TRUE(test::waitUntil([&] { return sinkOf(sandbox, u"call audio"_s) == u"headphones"_s; }));

    PulseBackend backend(sandbox.server());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"system.caf"_s);
    const quint64 started = HostClock::now();
    std::unique_ptr<Capture> system = backend.makeSystemCapture(std::make_unique<TrackWriter>(path, started));
    run(system->start());
    spin(1500ms);
    // A move is asked for, then done when the server says the stream plays there: PipeWire's
    // session manager relinks a moved stream on its own time, at times a second or more later.
    struct Move
    {
        double asked = 0;
        double done = 0;
    };
    const auto move = [&](const QString &to) {
        // Now and then WirePlumber 0.4 links the stream back to the output it named when it
        // began, as if the move had not been asked: ask again, as a user would.
        Move m;
        for (int attempt = 0; attempt < 3; ++attempt) {
            m.asked = seconds(started, HostClock::now());
            EXPECT_TRUE(sandbox.pactl({u"move-sink-input"_s, sinkInput(sandbox, u"call audio"_s), to}));
            if (test::waitUntil([&] { return sinkOf(sandbox, u"call audio"_s) == to; }, 2s))
                break;
        }
        EXPECT_EQ(sinkOf(sandbox, u"call audio"_s), to);
        m.done = seconds(started, HostClock::now());
        return m;
    };
    const Move movedIn = move(u"call"_s);
    spin(1500ms);
    const Move movedOut = move(u"headphones"_s);
    spin(1500ms);
    system->stop();
    const double recorded = seconds(started, HostClock::now());

    const std::optional<Track> track = readRaw(path);
    ASSERT_TRUE(track);
    const std::optional<double> in = toneOnset(*track, 440, 0.25);
    const std::optional<double> out = toneEnd(*track, 440, 0.25, track->seconds());
    ASSERT_TRUE(in && out);
    std::printf("%s: moved in at %.3f-%.3f s, heard from %.3f s; moved out at %.3f-%.3f s, heard until %.3f s\n",
                PulseSandbox::serverName(sandbox.kind()), movedIn.asked, movedIn.done, *in, movedOut.asked,
                movedOut.done, *out);
    EXPECT_LT(toneAmplitude(*track, 440, 0.2, movedIn.asked - 0.1), 0.01);
    EXPECT_GT(*in, movedIn.asked - 0.05);
    EXPECT_LT(*in, movedIn.done + 0.5);
    EXPECT_NEAR(toneAmplitude(*track, 440, *in + 0.1, movedOut.asked - 0.1), 0.5, 0.03);
    EXPECT_GT(*out, movedOut.asked - 0.05);
    EXPECT_LT(*out, movedOut.done + 0.5);
    EXPECT_LT(toneAmplitude(*track, 440, *out + 0.3, track->seconds() - 0.1), 0.01);
    // Nothing moved the capture: one track as long as the recording.
    EXPECT_NEAR(track->seconds(), recorded, 0.2);
}

} // namespace
