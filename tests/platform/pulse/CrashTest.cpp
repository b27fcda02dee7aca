/*
 * Kills a recording child process and checks that finalising its library yields compressed tracks
 * of the right length and content. The parent owns the sound server and the tones, while the child
 * records them and announces the recording's id on its standard output. Once the child is gone the
 * parent opens the same library, inspects the raw leftovers, and only then finalises, since that
 * step removes them.
 */
#include "PulseTestSupport.h"

#include "support/FinalizeNow.h"
#include "support/pulse/TonePlayer.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/TrackFinalizer.h"

#include <QFile>
#include <QProcess>

#include <cstdio>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The application is killed mid-recording; the next start finishes what it left.
TEST(CrashTest, AKilledRecordingIsFinishedAtTheNextStartWithItsRealLength)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    TonePlayer remote(sandbox.server(), u"call"_s, 440);
    TonePlayer voice(sandbox.server(), u"micsink"_s, 1000);
    remote.start();
    voice.start();

    QTemporaryDir library;
    const QString root = library.filePath(QStringLiteral("recordings"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the child at the sandbox's server instead of the one the user's session runs.
    environment.insert(u"PULSE_SERVER"_s, sandbox.server());
    child.setProcessEnvironment(environment);
    // Only the error channel is forwarded; standard output stays with the parent, which reads the
    // announcement from it.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(KALVORO_RECORD_CHILD), {root});
    ASSERT_TRUE(child.waitForStarted(5000));
    QByteArray line;
    // The line may arrive in pieces, so they are joined up to the newline. Ten seconds without
    // output, or the child's exit, ends the loop and leaves the assertion to show what came.
    while (!line.endsWith('\n') && child.waitForReadyRead(10000))
        line += child.readLine();
    ASSERT_TRUE(line.startsWith("recording ")) << line.toStdString();
    const quint64 recordingSince = HostClock::now();
    // "recording " is 10 characters long and the id runs to the next space: "recording abc more"
    // gives "abc".
    const QString id = QString::fromUtf8(line.mid(10).trimmed()).section(u' ', 0, 0);

    spin(3000ms);
    child.kill(); // SIGKILL: no chance to close anything
    // Read before waiting for the exit, so that wait does not count as recorded time.
    const double recorded = seconds(recordingSince, HostClock::now());
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    LibraryStore store(root);
    ASSERT_EQ(store.unfinalizedIDs(), QStringList{id});
    const Recording left = store.list().first();
    // The stored duration stays zero until the recording is finalised.
    EXPECT_EQ(left.duration, 0);
    EXPECT_TRUE(left.hasMic && left.hasSystem);
    for (const QString &path : {store.micPath(left), store.systemPath(left)}) {
        const std::optional<Track> raw = readRaw(path);
        ASSERT_TRUE(raw) << path.toStdString();
        std::printf("killed after %.3f s: %s reads %.3f s\n", recorded, qPrintable(path.section(u'/', -1)),
                    raw->seconds());
        // After about 3 s of recording, a raw track of roughly 2.0 to 3.5 s passes: up to a second
        // may be lost to the kill, and the child may have begun before its line was read.
        EXPECT_GT(raw->seconds(), recorded - 1.0);
        EXPECT_LT(raw->seconds(), recorded + 0.5);
    }

    // The copies compressed while recording were cut off by the kill: never a track, and
    // replaced from the raw tracks.
    const QString folder = store.directory(id);
    for (const char *name : {"mic", "system"}) {
        const QString partial = folder + u'/' + QString::fromLatin1(name) + u".partial.m4a"_s;
        EXPECT_TRUE(QFile::exists(partial)) << name;
        EXPECT_FALSE(TrackFinalizer::length(partial)) << name;
    }
    EXPECT_TRUE(store.micPath(left).endsWith(u"mic.caf"_s));
    EXPECT_TRUE(store.systemPath(left).endsWith(u"system.caf"_s));

    ASSERT_TRUE(test::finalizeNow(store, id));
    EXPECT_TRUE(store.unfinalizedIDs().isEmpty());
    // Hidden files are listed too, and the whole list is compared, so a leftover partial or
    // temporary file fails the test. entryList sorts by name, which fixes the expected order.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              (QStringList{u"meta.json"_s, u"mic.m4a"_s, u"system.m4a"_s}));
    // `left` is a copy from before finalising, so the record is fetched again; the same path calls
    // now lead to the compressed tracks.
    const Recording finished = store.list().first();
    EXPECT_NEAR(finished.duration, recorded, 1.0);
    EXPECT_EQ(finished.title, left.title);
    for (const QString &path : {store.micPath(finished), store.systemPath(finished)}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(path.endsWith(u".m4a"));
        const std::optional<Track> track = decodeCompressed(path);
        ASSERT_TRUE(track);
        EXPECT_NEAR(track->seconds(), recorded, 1.0);
        const double frequency = path.endsWith(u"mic.m4a") ? 1000 : 440;
        // Looks near the end, 2.0 to 2.8 s of a 3 s track, to show that the last sound survived.
        // The differing tones also reveal swapped tracks.
        EXPECT_NEAR(dominantFrequency(*track, track->seconds() - 1.0, track->seconds() - 0.2), frequency, 5);
    }
    EXPECT_FALSE(QFile::exists(store.directory(id) + u"/mic.caf"_s));
    EXPECT_FALSE(QFile::exists(store.directory(id) + u"/system.caf"_s));
}

} // namespace
