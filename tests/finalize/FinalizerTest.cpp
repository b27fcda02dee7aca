// The finaliser's own bookkeeping: which recordings are being finished, the order of its
// reports, and a recording asked for twice. What the tracks become is in LibraryFinalizeTest.

#include "finalize/Finalizer.h"
#include "support/EventLoop.h"
#include "tracks/TrackWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

// Each test gets its own library in a fresh temporary directory. The store's path is taken from
// tmp, so tmp must stay declared first; it is also removed last.
class FinalizerTest : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    LibraryStore store{tmp.filePath(u"recordings"_s)};

    // Creates a recording started at 09:minute UTC with two raw silent tracks of the given
    // lengths. The track flags are saved to the store before the finaliser is asked for anything,
    // since the tests hand it just the id.
    Recording make(int minute, double micSeconds, double systemSeconds)
    {
        Recording r = store.create(u"t"_s, QDateTime(QDate(2025, 3, 14), QTime(9, minute), Qt::UTC));
        r.hasMic = true;
        r.hasSystem = true;
        store.save(r);
        writeSilence(store.directory(r.id) + u"/mic.caf"_s, micSeconds);
        writeSilence(store.directory(r.id) + u"/system.caf"_s, systemSeconds);
        return r;
    }
    // The writer is local, so it is destroyed, and its file done with, before a test goes on to
    // finalise the track. The length is counted in samples: 1.5 seconds at 48000 Hz gives 72000
    // zeros.
    static void writeSilence(const QString &path, double seconds)
    {
        TrackWriter writer(path, 0);
        writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(static_cast<size_t>(seconds * 48000), 0.0f)),
                      std::nullopt);
    }
    // Lists the store afresh, so it sees what was saved and not the copy that make returned. An
    // unknown id gives -1, which no expected duration equals.
    double duration(const QString &id) const
    {
        for (const Recording &r : store.list())
            if (r.id == id)
                return r.duration;
        return -1;
    }
};

TEST_F(FinalizerTest, ListsRecordingsUntilTheyAreFinishedThenReportsEachInOrder)
{
    const Recording first = make(1, 2.0, 3.0);
    const Recording second = make(2, 1.5, 0.5);
    Finalizer finalizer(store);
    QStringList events;
    QObject::connect(&finalizer, &Finalizer::finalizingChanged, [&] {
        // QSet has no fixed order, so the ids are sorted to make the recorded text predictable.
        QStringList listed = finalizer.finalizing().values();
        listed.sort();
        events << u"listed "_s + listed.join(u',');
    });
    QObject::connect(&finalizer, &Finalizer::finished, [&](const QString &id) {
        // The duration is stored before the report, and the recording is no longer listed.
        events << u"finished "_s + id + u' ' + QString::number(duration(id));
        EXPECT_FALSE(finalizer.finalizing().contains(id));
    });
    int thens = 0;
    finalizer.finalize(first.id, [&] {
        events << u"then "_s + first.id;
        ++thens;
    });
    finalizer.finalize(second.id, [&] {
        events << u"then "_s + second.id;
        ++thens;
    });
    // Checked before the event loop gets to run: both recordings must be listed as soon as
    // finalize returns.
    EXPECT_EQ(finalizer.finalizing(), (QSet<QString>{first.id, second.id}));

    ASSERT_TRUE(test::waitUntil([&] { return thens == 2; }, std::chrono::minutes(2)));
    EXPECT_TRUE(finalizer.finalizing().isEmpty());
    // The longer track sets the duration: the system track's 3.0 seconds here, the microphone's
    // 1.5 seconds in the second recording.
    EXPECT_DOUBLE_EQ(duration(first.id), 3.0);
    EXPECT_DOUBLE_EQ(duration(second.id), 1.5);
    // Two list changes on request, then three events for each of the two recordings: 2 + 2 * 3 =
    // 8.
    ASSERT_EQ(events.size(), 8) << events.join(u" | ").toStdString();
    EXPECT_EQ(events[0], u"listed "_s + first.id);
    // The recorded list is sorted, so this also needs the first id to sort before the second.
    EXPECT_EQ(events[1], (u"listed "_s + QStringList{first.id, second.id}.join(u',')));
    // Each recording ends as: no longer listed, finished with its duration, then its callback.
    for (const Recording &r : {first, second}) {
        const qsizetype at = events.indexOf(u"finished "_s + r.id + u' ' + QString::number(duration(r.id)));
        // Events 0 and 1 are the requests and event 2 is at the earliest a list change, so a
        // finished report cannot come before index 3. A missing report gives -1 and stops here
        // too, before events[at - 1] is read.
        ASSERT_GE(at, 3) << events.join(u" | ").toStdString();
        EXPECT_TRUE(events[at - 1].startsWith(u"listed "_s)) << events[at - 1].toStdString();
        EXPECT_FALSE(events[at - 1].contains(r.id));
        EXPECT_EQ(events[at + 1], u"then "_s + r.id);
    }
    EXPECT_TRUE(QFile::exists(store.directory(first.id) + u"/system.m4a"_s));
    EXPECT_FALSE(QFile::exists(store.directory(second.id) + u"/mic.caf"_s));
}

// Two requests for one id must give two reports. The id may leave the set only with the second, so
// a plain set that drops it at the first end would not do.
TEST_F(FinalizerTest, ARecordingAskedForTwiceStaysListedUntilBothEnd)
{
    const Recording r = make(1, 1.0, 60.0);
    Finalizer finalizer(store);
    int finished = 0;
    QObject::connect(&finalizer, &Finalizer::finished, [&] {
        ++finished;
        // True at the first report, when one request is still pending, and false at the second.
        EXPECT_EQ(finalizer.finalizing().contains(r.id), finished == 1);
    });
    finalizer.finalize(r.id);
    finalizer.finalize(r.id);
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }, std::chrono::minutes(2)));
    EXPECT_TRUE(finalizer.finalizing().isEmpty());
    EXPECT_DOUBLE_EQ(duration(r.id), 60.0);
}

// The echo setting is read at every request: a raw microphone track is cleaned against the
// raw system track only while the setting is on, and both tracks end compressed either way.
TEST_F(FinalizerTest, AsksForTheEchoSettingAtEveryRequest)
{
    // Both variables are declared before the finaliser, whose callback refers to them, so they
    // outlive it.
    bool cancelEcho = false;
    int asked = 0;
    Finalizer finalizer(store, [&] {
        ++asked;
        return cancelEcho;
    });
    int finished = 0;
    QObject::connect(&finalizer, &Finalizer::finished, [&] { ++finished; });
    const Recording plain = make(1, 2.0, 2.5);
    finalizer.finalize(plain.id);
    // Switched between the two requests, so the first recording is asked for with the setting off
    // and the second with it on.
    cancelEcho = true;
    const Recording cleaned = make(2, 2.0, 2.5);
    finalizer.finalize(cleaned.id);
    ASSERT_TRUE(test::waitUntil([&] { return finished == 2; }, std::chrono::minutes(2)));
    // One question per request: the answer is neither kept from the first request nor asked for
    // again while the work runs.
    EXPECT_EQ(asked, 2);
    for (const Recording &r : {plain, cleaned}) {
        EXPECT_TRUE(QFile::exists(store.directory(r.id) + u"/mic.m4a"_s));
        EXPECT_TRUE(QFile::exists(store.directory(r.id) + u"/system.m4a"_s));
        EXPECT_DOUBLE_EQ(duration(r.id), 2.5);
    }
}

} // namespace
