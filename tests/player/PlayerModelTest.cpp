#include "PlayerFixture.h"

#include <QSignalSpy>

#include <algorithm>
#include <vector>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;

namespace {

// Amplitude of a tone that counts as heard; the test tones are 0.25 and a missing one
// measures near zero.
constexpr double heard = 0.05;

// Where playback became audible in a recording of the output.
std::optional<double> soundStarts(const Track &track)
{
    for (double at = 0; at + 0.01 < track.seconds(); at += 0.005)
        if (rms(track, at, at + 0.01) > 0.02)
            return at;
    return std::nullopt;
}

TEST_F(PlayerTest, PlaysTheMixOrOneTrackAsPicked)
{
    const Recording recording = makeRecording(3, true, true);
    ASSERT_TRUE(makeTrack(micPath(recording), tone(1000), 3));
    ASSERT_TRUE(makeTrack(systemPath(recording), tone(440), 3));

    PlayerModel player;
    loadAndWait(player, recording);
    ASSERT_TRUE(player.available());
    EXPECT_NEAR(player.duration(), 3, 0.05);

    const struct
    {
        PlayerModel::Track track;
        bool mic;
        bool system;
    } cases[] = {
        {PlayerModel::Track::System, false, true},
        {PlayerModel::Track::Both, true, true},
        {PlayerModel::Track::Mic, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.track));
        player.setTrack(c.track);
        player.setPosition(0);
        const std::optional<Track> output = listen([&] {
            player.toggle();
            EXPECT_TRUE(player.isPlaying());
            test::spin(1200ms);
            player.pause();
        });
        ASSERT_TRUE(output);
        const std::optional<double> start = soundStarts(*output);
        ASSERT_TRUE(start);
        EXPECT_EQ(toneAmplitude(*output, 1000, *start + 0.2, *start + 0.7) > heard, c.mic);
        EXPECT_EQ(toneAmplitude(*output, 440, *start + 0.2, *start + 0.7) > heard, c.system);
        // The position followed what was played, and pausing keeps it.
        EXPECT_GT(player.current(), 0.6);
        EXPECT_LT(player.current(), 1.6);
        EXPECT_FALSE(player.isPlaying());
    }
}

TEST_F(PlayerTest, SeekStartsAtTheExactSample)
{
    // A low tone up to 2 s, a marker tone from 2.0 to 2.3 s, then silence: played from
    // 2.000 s the marker is heard for its 0.3 s and the low tone not at all.
    const Recording recording = makeRecording(4, true, false);
    ASSERT_TRUE(makeTrack(micPath(recording),
                          QStringLiteral("if(lt(t,2),%1,if(lt(t,2.3),%2,0))").arg(tone(500), tone(1500)), 4));

    PlayerModel player;
    loadAndWait(player, recording);
    ASSERT_TRUE(player.available());
    const std::optional<Track> output = listen([&] {
        player.seek(2.0, true);
        EXPECT_TRUE(player.isPlaying());
        EXPECT_DOUBLE_EQ(player.current(), 2.0);
        test::spin(800ms);
    });
    ASSERT_TRUE(output);
    const std::optional<double> onset = toneOnset(*output, 1500, 0.1);
    ASSERT_TRUE(onset);
    const std::optional<double> end = toneEnd(*output, 1500, 0.1, output->seconds());
    ASSERT_TRUE(end);
    EXPECT_NEAR(*end - *onset, 0.3, 0.02);
    // Nothing of the low tone just before the marker either: the encoder's priming is not
    // played as if it were part of the track.
    EXPECT_LT(toneAmplitude(*output, 500, 0, *onset - 0.005), heard);
    EXPECT_LT(toneAmplitude(*output, 500, *onset - 0.025, *onset - 0.005), heard);
}

TEST_F(PlayerTest, StopsAtTheEndAndStartsOverWhenPlayedAgain)
{
    const Recording recording = makeRecording(1, false, true);
    ASSERT_TRUE(makeTrack(systemPath(recording), tone(440), 1));

    PlayerModel player;
    loadAndWait(player, recording);
    ASSERT_TRUE(player.available());
    QSignalSpy positions(&player, &PlayerModel::currentChanged);
    player.toggle();
    ASSERT_TRUE(test::waitUntil([&] { return !player.isPlaying(); }, 10s));
    EXPECT_GE(player.current(), player.duration() - PlayerModel::endSlack);
    // Reported a few times a second on the way.
    EXPECT_GE(positions.count(), 3);

    player.toggle();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(player.current(), 0);
    test::spin(500ms);
    EXPECT_GT(player.current(), 0.1);
    EXPECT_LT(player.current(), 0.9);
    player.pause();
}

TEST_F(PlayerTest, BadAndMissingFilesPlayWhatDecodes)
{
    // The system track of every case is good unless the case breaks it.
    enum class Damage { None, Corrupt, Empty, Truncated, Missing };
    const struct
    {
        const char *name;
        Damage mic;
        Damage system;
        bool available;
    } cases[] = {
        {"corrupt mic", Damage::Corrupt, Damage::None, true},
        {"empty mic", Damage::Empty, Damage::None, true},
        {"truncated system alone", Damage::Missing, Damage::Truncated, true},
        {"both missing", Damage::Missing, Damage::Missing, false},
        {"corrupt and empty", Damage::Corrupt, Damage::Empty, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Recording recording = makeRecording(2, true, true);
        auto write = [&](const QString &path, Damage damage, double frequency) {
            if (damage == Damage::Missing)
                return;
            ASSERT_TRUE(makeTrack(path, tone(frequency), 2, true));
            QFile file(path);
            const qint64 size = file.size();
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            if (damage == Damage::Empty) {
                file.resize(0);
            } else if (damage == Damage::Truncated) {
                file.resize(size / 2);
            } else if (damage == Damage::Corrupt) {
                QByteArray noise(static_cast<int>(size), '\0');
                for (qsizetype i = 0; i < noise.size(); ++i)
                    noise[i] = static_cast<char>((i * 7919) % 251);
                file.write(noise);
            }
        };
        write(micPath(recording), c.mic, 1000);
        write(systemPath(recording), c.system, 440);

        PlayerModel player;
        loadAndWait(player, recording);
        EXPECT_EQ(player.available(), c.available);
        if (!c.available) {
            EXPECT_EQ(player.duration(), 0);
            player.toggle();
            EXPECT_FALSE(player.isPlaying());
            // The slider still moves the position.
            player.setPosition(1.5);
            EXPECT_EQ(player.current(), 1.5);
            continue;
        }
        const std::optional<Track> output = listen([&] {
            player.toggle();
            // Ends by itself, at the end or where the file stops decoding.
            EXPECT_TRUE(test::waitUntil([&] { return !player.isPlaying(); }, 10s));
        });
        ASSERT_TRUE(output);
        const std::optional<double> start = soundStarts(*output);
        ASSERT_TRUE(start);
        EXPECT_GT(toneAmplitude(*output, 440, *start + 0.1, *start + 0.4), heard);
    }
}

TEST_F(PlayerTest, NewerLoadSupersedesAnOlderOne)
{
    const Recording first = makeRecording(1, true, false);
    ASSERT_TRUE(makeTrack(micPath(first), tone(1000), 1));
    const Recording second = makeRecording(2, true, false);
    ASSERT_TRUE(makeTrack(micPath(second), tone(1000), 2));

    PlayerModel player;
    QSignalSpy loads(&player, &PlayerModel::loaded);
    player.load(first, store);
    player.load(second, store);
    ASSERT_TRUE(test::waitUntil([&] { return loads.count() == 1; }));
    test::spin(300ms);
    EXPECT_EQ(loads.count(), 1);
    EXPECT_NEAR(player.duration(), 2, 0.05);
}

} // namespace

namespace {

// A sound server without any output: the recording's tracks open, but there is nowhere to
// play them, so the player is unavailable rather than failing. The audio output binds to
// the first server of the process, so this needs a process of its own (as ctest runs it).
TEST(PlayerWithoutOutputTest, ShowsTheBarUnavailable)
{
    if (PlayerTest::sharedSandboxStarted())
        GTEST_SKIP() << "the process already plays on another server";
    PulseSandbox sandbox(QStringList{});
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    qputenv("PULSE_SERVER", sandbox.server().toUtf8());

    QTemporaryDir library;
    LibraryStore store(library.filePath(QStringLiteral("recordings")));
    Recording recording = store.create(QStringLiteral("Запись"), QDateTime::currentDateTimeUtc());
    recording.duration = 2;
    recording.hasMic = true;
    store.save(recording);
    ASSERT_TRUE(makeTrack(QFileInfo(store.micPath(recording)).path() + QStringLiteral("/mic.m4a"), tone(440), 2));

    PlayerModel player;
    QSignalSpy loads(&player, &PlayerModel::loaded);
    player.load(recording, store);
    ASSERT_TRUE(test::waitUntil([&] { return loads.count() == 1; }));
    EXPECT_FALSE(player.available());
    EXPECT_NEAR(player.duration(), 2, 0.05);
    player.toggle();
    EXPECT_FALSE(player.isPlaying());
    player.setPosition(1.0);
    EXPECT_EQ(player.current(), 1.0);
}

} // namespace

namespace {

// The position as the player reported it, stamped with the host time of the report.
struct Report
{
    double hostSeconds;
    double current;
};

class RateTest : public PlayerTest
{
protected:
    // Collects every position the player reports while playing.
    void record(PlayerModel &player)
    {
        QObject::connect(&player, &PlayerModel::currentChanged, &player, [this, &player] {
            if (player.isPlaying())
                reports.push_back({HostClock::seconds(HostClock::now()), player.current()});
        });
    }

    // The first report at least `seconds` of host time after `from`.
    std::optional<Report> reportAfter(const Report &from, double seconds) const
    {
        for (const Report &r : reports)
            if (r.hostSeconds >= from.hostSeconds + seconds)
                return r;
        return std::nullopt;
    }

    std::vector<Report> reports;
};

TEST_F(RateTest, FasterOrSlowerKeepsThePitchAndThePositionInTheRecordingsTime)
{
    const Recording recording = makeRecording(8, true, true);
    ASSERT_TRUE(makeTrack(micPath(recording), tone(1000), 8));
    ASSERT_TRUE(makeTrack(systemPath(recording), tone(1000, 0.1), 8));

    for (const double rate : {2.0, 0.75}) {
        SCOPED_TRACE(rate);
        PlayerModel player;
        loadAndWait(player, recording);
        ASSERT_TRUE(player.available());
        player.setRate(rate);
        EXPECT_EQ(player.rate(), rate);
        record(player);
        reports.clear();
        const std::optional<Track> output = listen([&] {
            player.toggle();
            // 2 s of wall time, measured between two reports once the sound runs.
            ASSERT_TRUE(test::waitUntil([&] { return !reports.empty() && reports.back().current > 0.3; }));
            test::spin(2300ms);
            player.pause();
        });
        ASSERT_TRUE(output);
        ASSERT_GE(reports.size(), 2u);
        const Report first = reports[reports.size() > 8 ? 1 : 0];
        const std::optional<Report> later = reportAfter(first, 2.0);
        ASSERT_TRUE(later);
        const double wall = later->hostSeconds - first.hostSeconds;
        EXPECT_NEAR(later->current - first.current, rate * wall, 0.1) << "over " << wall << " s";

        // Still 1 kHz: stretched in time, not resampled (which would give 2 kHz or 750 Hz).
        const std::optional<double> start = soundStarts(*output);
        ASSERT_TRUE(start);
        EXPECT_NEAR(dominantFrequency(*output, *start + 0.3, *start + 1.3), 1000, 10);
        EXPECT_GT(toneAmplitude(*output, 1000, *start + 0.3, *start + 1.3), heard);
        EXPECT_LT(toneAmplitude(*output, 1000 * rate, *start + 0.3, *start + 1.3), heard);
    }
}

TEST_F(RateTest, AMarkerIsHeardWhenThePositionSaysSo)
{
    // A low tone with a marker from 10.0 to 10.3 s, played at 1.5× from 8 s.
    const Recording recording = makeRecording(12, true, false);
    ASSERT_TRUE(
        makeTrack(micPath(recording), QStringLiteral("if(between(t,10,10.3),%1,%2)").arg(tone(1500), tone(500)), 12));

    PlayerModel player;
    loadAndWait(player, recording);
    ASSERT_TRUE(player.available());
    player.setRate(1.5);
    record(player);
    quint64 reference = 0;
    const std::optional<Track> output = listen(
        [&] {
            player.seek(8, true);
            ASSERT_TRUE(test::waitUntil([&] { return player.current() > 10.6; }, 10s));
            player.pause();
        },
        &reference);
    ASSERT_TRUE(output);
    const std::optional<double> onset = toneOnset(*output, 1500, 0.1);
    ASSERT_TRUE(onset);
    // The position at the moment the marker was heard, between the reports around it.
    const double heardAt = HostClock::seconds(reference) + *onset;
    const auto after =
        std::find_if(reports.begin(), reports.end(), [&](const Report &r) { return r.hostSeconds >= heardAt; });
    ASSERT_NE(after, reports.begin());
    ASSERT_NE(after, reports.end());
    const Report &before = *(after - 1);
    const double fraction = (heardAt - before.hostSeconds) / (after->hostSeconds - before.hostSeconds);
    const double position = before.current + fraction * (after->current - before.current);
    EXPECT_NEAR(position, 10.0, 0.05);
    // The marker lasts its 0.3 s of recording: 0.2 s heard.
    const std::optional<double> end = toneEnd(*output, 1500, 0.1, output->seconds());
    ASSERT_TRUE(end);
    EXPECT_NEAR(*end - *onset, 0.2, 0.03);
}

TEST_F(RateTest, SeekingWhilePlayingFastGoesOnFromTheTarget)
{
    // 500 Hz up to 5 s, 1500 Hz after.
    const Recording recording = makeRecording(12, true, false);
    ASSERT_TRUE(makeTrack(micPath(recording), QStringLiteral("if(lt(t,5),%1,%2)").arg(tone(500), tone(1500)), 12));

    PlayerModel player;
    loadAndWait(player, recording);
    player.setRate(2);
    record(player);
    std::optional<double> seekAt;
    quint64 reference = 0;
    const std::optional<Track> output = listen(
        [&] {
            player.toggle();
            test::spin(700ms);
            seekAt = HostClock::seconds(HostClock::now());
            player.seek(6, false);
            EXPECT_TRUE(player.isPlaying());
            EXPECT_EQ(player.current(), 6);
            test::spin(1500ms);
            player.pause();
        },
        &reference);
    ASSERT_TRUE(output);
    ASSERT_TRUE(seekAt);
    // Before the seek the beginning was heard, after it the part from 6 s, at the same pitch.
    const double cut = *seekAt - HostClock::seconds(reference);
    const std::optional<double> start = soundStarts(*output);
    ASSERT_TRUE(start);
    EXPECT_GT(toneAmplitude(*output, 500, *start + 0.1, *start + 0.4), heard);
    EXPECT_GT(toneAmplitude(*output, 1500, cut + 0.5, cut + 1.2), heard);
    EXPECT_LT(toneAmplitude(*output, 500, cut + 0.5, cut + 1.2), heard);
    // Reported from the target on, twice as fast as the wall clock.
    const auto first = std::find_if(reports.begin(), reports.end(),
                                    [&](const Report &r) { return r.hostSeconds > *seekAt + 0.4 && r.current > 6; });
    ASSERT_NE(first, reports.end());
    const std::optional<Report> later = reportAfter(*first, 0.75);
    ASSERT_TRUE(later);
    EXPECT_NEAR(later->current - first->current, 2 * (later->hostSeconds - first->hostSeconds), 0.1);
    EXPECT_NEAR(player.current(), 6 + 2 * 1.5, 0.6);
}

TEST_F(RateTest, PlayingFastStopsAtTheEnd)
{
    const Recording recording = makeRecording(3, true, true);
    ASSERT_TRUE(makeTrack(micPath(recording), tone(1000), 3));
    ASSERT_TRUE(makeTrack(systemPath(recording), tone(440), 3));

    PlayerModel player;
    loadAndWait(player, recording);
    player.setRate(2);
    player.toggle();
    const double started = HostClock::seconds(HostClock::now());
    ASSERT_TRUE(test::waitUntil([&] { return !player.isPlaying(); }, 10s));
    // 3 s of recording in about 1.5 s.
    EXPECT_LT(HostClock::seconds(HostClock::now()) - started, 2.6);
    EXPECT_GE(player.current(), player.duration() - PlayerModel::endSlack);
    EXPECT_LE(player.current(), player.duration());

    // Played again it starts over, still fast.
    player.toggle();
    EXPECT_EQ(player.current(), 0);
    EXPECT_EQ(player.rate(), 2);
    test::spin(600ms);
    EXPECT_GT(player.current(), 0.4);
    player.pause();
}

TEST_F(RateTest, ChangingTheRateWhilePlayingKeepsThePosition)
{
    const Recording recording = makeRecording(10, true, false);
    ASSERT_TRUE(makeTrack(micPath(recording), tone(1000), 10));

    PlayerModel player;
    loadAndWait(player, recording);
    player.seek(2, true);
    test::spin(800ms);
    const double before = player.current();
    player.setRate(2);
    EXPECT_TRUE(player.isPlaying());
    // Goes on from where it was heard, not from where playback began.
    EXPECT_GE(player.current(), before);
    EXPECT_LT(player.current(), before + 0.3);
    const double changed = player.current();
    test::spin(1000ms);
    EXPECT_GT(player.current(), changed + 1.3);
    player.pause();
}

TEST_F(RateTest, SkipsAndRateStepsStopAtTheEnds)
{
    const Recording recording = makeRecording(10, true, false);
    ASSERT_TRUE(makeTrack(micPath(recording), tone(1000), 10));
    PlayerModel player;
    loadAndWait(player, recording);
    const double length = player.duration();
    ASSERT_NEAR(length, 10, 0.05);

    const struct
    {
        double from;
        double by;
        double to;
    } skips[] = {
        {3, 5, 8}, {3, -5, 0}, {0, -5, 0}, {8, 5, length}, {7, 15, length}, {12, -15, 0}, {length, 5, length},
    };
    for (const auto &c : skips) {
        SCOPED_TRACE(::testing::Message() << c.from << " by " << c.by);
        player.setPosition(c.from);
        player.skip(c.by);
        EXPECT_DOUBLE_EQ(player.current(), c.to);
        EXPECT_FALSE(player.isPlaying());
    }

    const struct
    {
        double from;
        int steps;
        double to;
    } steps[] = {
        {1, 1, 1.25}, {1, -1, 0.75}, {0.75, -1, 0.75}, {2, 1, 2}, {1.5, 2, 2}, {1.25, -1, 1},
    };
    for (const auto &c : steps) {
        SCOPED_TRACE(::testing::Message() << c.from << " by " << c.steps);
        player.setRate(c.from);
        player.stepRate(c.steps);
        EXPECT_EQ(player.rate(), c.to);
    }
    // A click cycles, from the fastest back to the slowest; a stored odd value snaps.
    player.setRate(2);
    player.cycleRate();
    EXPECT_EQ(player.rate(), 0.75);
    player.setRate(1.4);
    EXPECT_EQ(player.rate(), 1.5);
    EXPECT_EQ(player.rateText(), QStringLiteral("1.5×"));
    EXPECT_EQ(PlayerModel::rateLabel(0.75), QStringLiteral("0.75×"));
    EXPECT_EQ(PlayerModel::rateLabel(1), QStringLiteral("1×"));
}

} // namespace
