/*
 * Runs finalisation on temporary libraries: raw .caf tracks become .m4a files, and the length of
 * the longest one goes into the recording's record. A typical test makes a recording through the
 * store, puts silence where a track belongs, finalises, and then reads the folder and the record
 * back. Other tests cover the scan that finds recordings still holding raw tracks, which also
 * gives raw tracks with a compressed name their proper name again. Inode numbers show whether a
 * record was rewritten, and a small disk shows that a failed compression loses nothing.
 */
#include "files/FileError.h"
#include "finalize/Finalizer.h"
#include "library/LibraryStore.h"
#include "support/EventLoop.h"
#include "support/FinalizeNow.h"
#include "support/SmallDisk.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/TrackFinalizer.h"
#include "tracks/TrackWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kalvoro;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

void writeSilence(const QString &path, double seconds)
{
    // The callers use the file as soon as this returns, so the destruction of the writer is what
    // ends the track. 2.0 s make 96000 samples.
    TrackWriter writer(path, 0);
    writer.append(AudioBuffer::fromFloats(48000, 1, std::vector<float>(static_cast<size_t>(seconds * 48000), 0.0f)),
                  std::nullopt);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saving a record puts a new file in place of the old one, so a changed number means that it was
// written, even with the same content. A missing file gives 0.
ino_t inode(const QString &path)
{
    struct stat st
    {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

class LibraryFinalizeTest : public ::testing::Test
{
protected:
    // Has to stay above the store: members are built in the order of declaration, and the store's
    // path comes from this one.
    QTemporaryDir tmp;
    LibraryStore store{tmp.filePath(QStringLiteral("recordings"))};

    // The minute sets the start time, so a higher one makes a newer recording, which the tests of
    // the scan order rely on. A duration of 0 stands for a length not yet known. No track is
    // written here, although the record says that there is a microphone.
    Recording make(const QString &title, int minute, double duration = 0)
    {
        Recording r = store.create(title, QDateTime(QDate(2025, 3, 14), QTime(9, minute), Qt::UTC));
        r.duration = duration;
        r.hasMic = true;
        store.save(r);
        return r;
    }
    QString file(const Recording &r, const char *name) const
    {
        return store.directory(r.id) + u'/' + QString::fromLatin1(name);
    }
    // Reads the record back from disk through the list. An unknown id gives a default recording,
    // whose fields then fail the caller's comparison.
    Recording stored(const QString &id) const
    {
        for (const Recording &r : store.list())
            if (r.id == id)
                return r;
        return {};
    }
    QStringList entries(const Recording &r) const
    {
        // QDir sorts by name unless told otherwise, so the result can be compared with a fixed
        // list.
        QStringList names = QDir(store.directory(r.id)).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        names.removeAll(u"meta.json"_s);
        return names;
    }
};

TEST_F(LibraryFinalizeTest, CompressesEveryRawTrackAndStoresTheLongestLength)
{
    const Recording r = make(u"Встреча"_s, 5, 4.2); // the wall-clock length the recorder stored
    writeSilence(file(r, "mic.caf"), 2.0);
    writeSilence(file(r, "system.caf"), 3.0);
    ASSERT_TRUE(test::finalizeNow(store, r.id));
    EXPECT_EQ(entries(r), (QStringList{u"mic.m4a"_s, u"system.m4a"_s}));
    // The longer of 2.0 and 3.0 s wins, and it replaces the stored 4.2 s.
    EXPECT_DOUBLE_EQ(stored(r.id).duration, 3.0);
    EXPECT_EQ(store.micPath(r), file(r, "mic.m4a"));
    EXPECT_TRUE(store.unfinalizedIDs().isEmpty());

    // Finalising again measures the compressed tracks and changes nothing.
    ASSERT_TRUE(test::finalizeNow(store, r.id));
    // The raw tracks are gone by now, so the length is taken from the .m4a files and gets a small
    // tolerance.
    EXPECT_NEAR(stored(r.id).duration, 3.0, 1e-9);
}

TEST_F(LibraryFinalizeTest, ARenameOrUploadSavedDuringCompressionSurvivesIt)
{
    const Recording r = make(u"Запись 14 мар., 09:05"_s, 5, 120.4);
    // Four minutes of sound keep the compression busy long enough for the rename below to land in
    // the middle of it.
    writeSilence(file(r, "mic.caf"), 240);
    Finalizer finalizer(store);
    bool finalised = false;
    // Returns while the work is still going on; the callback marks its end.
    finalizer.finalize(r.id, [&finalised] { finalised = true; });
    // Compression runs once its temporary file exists; the user renames meanwhile.
    while (!QFile::exists(file(r, "mic.partial.m4a")) && !QFile::exists(file(r, "mic.m4a")))
        QThread::msleep(1);
    // This is a full copy of the record, still with the old duration of 120.4. Saving it is safe
    // for the title only if the finaliser rereads the record at the end and changes nothing but
    // the duration.
    Recording renamed = store.list().first();
    renamed.title = u"Планёрка"_s;
    renamed.transcriptID = u"tr-42"_s;
    store.save(renamed);
    // The limit is generous because the speed of the encoder depends on the machine.
    ASSERT_TRUE(test::waitUntil([&finalised] { return finalised; }, std::chrono::minutes(10)));

    const Recording after = stored(r.id);
    EXPECT_EQ(after.title, u"Планёрка");
    EXPECT_EQ(after.transcriptID, u"tr-42"_s);
    EXPECT_DOUBLE_EQ(after.duration, 240.0);
}

TEST_F(LibraryFinalizeTest, RecordingsWithoutTracksOrUnknownIDs)
{
    const Recording empty = make(u"empty"_s, 1, 0);
    const Recording timed = make(u"timed"_s, 2, 7.5);
    // The numbers are taken before finalising, to tell later which of the two records was written
    // again.
    const ino_t emptyMeta = inode(file(empty, "meta.json"));
    const ino_t timedMeta = inode(file(timed, "meta.json"));

    // An id without a folder still has to complete, or whoever waits for the callback would wait
    // for ever.
    ASSERT_TRUE(test::finalizeNow(store, u"2025-01-01T00-00-00Z-000000"_s));
    ASSERT_TRUE(test::finalizeNow(store, empty.id));
    ASSERT_TRUE(test::finalizeNow(store, timed.id));

    // A zero duration is saved again unchanged; a known duration is not rewritten at all.
    EXPECT_EQ(stored(empty.id), empty);
    EXPECT_NE(inode(file(empty, "meta.json")), emptyMeta);
    EXPECT_EQ(stored(timed.id), timed);
    EXPECT_EQ(inode(file(timed, "meta.json")), timedMeta);
}

TEST_F(LibraryFinalizeTest, ATrackThatCannotBeCompressedIsMeasuredAndKept)
{
    const Recording r = make(u"t"_s, 5, 0);
    writeSilence(file(r, "mic.caf"), 1.25);
    // A folder now holds the name of the temporary file, so opening that for writing fails even
    // when the tests run as root, where taking away permissions would not help.
    ASSERT_TRUE(QDir().mkdir(file(r, "mic.partial.m4a"))); // the compressed file cannot be written
    ASSERT_TRUE(test::finalizeNow(store, r.id));
    // The length comes from the raw track, so the recording shows it although the compression
    // failed.
    EXPECT_DOUBLE_EQ(stored(r.id).duration, 1.25);
    EXPECT_TRUE(QFile::exists(file(r, "mic.caf")));
    // Still listed as unfinished, so a later run tries again.
    EXPECT_EQ(store.unfinalizedIDs(), QStringList{r.id});
}

TEST_F(LibraryFinalizeTest, UnfinalizedIDsFindRawTracksNewestFirstAndRepairMislabelledOnes)
{
    const Recording micRaw = make(u"mic raw"_s, 1);
    writeSilence(file(micRaw, "mic.caf"), 0.1);
    const Recording systemRaw = make(u"system raw"_s, 2);
    writeSilence(file(systemRaw, "system.caf"), 0.1);
    const Recording done = make(u"finalised"_s, 3);
    writeSilence(file(done, "mic.caf"), 0.1);
    ASSERT_TRUE(test::finalizeNow(store, done.id));
    const Recording nothing = make(u"no tracks"_s, 4);
    const Recording mislabeled = make(u"raw track named .m4a"_s, 5);
    writeSilence(file(mislabeled, "mic.caf"), 0.1);
    // Only the name changes; the content is still a raw track, and the scan has to notice that
    // from the bytes.
    QFile::rename(file(mislabeled, "mic.caf"), file(mislabeled, "mic.m4a"));
    const Recording current = make(u"being recorded"_s, 6);
    writeSilence(file(current, "mic.caf"), 0.1);

    // The id passed in is left out, as its track is still being written. The finished recording
    // and the one without tracks do not appear, and the order is minutes 5, 2, 1.
    EXPECT_EQ(store.unfinalizedIDs(current.id), (QStringList{mislabeled.id, systemRaw.id, micRaw.id}));
    // The scan itself moved the track back to its raw name; nothing else has touched it since the
    // rename above.
    EXPECT_TRUE(QFile::exists(file(mislabeled, "mic.caf")));
    EXPECT_FALSE(QFile::exists(file(mislabeled, "mic.m4a")));
    // Without an id to leave out, the recording of minute 6 is reported as well and comes first.
    EXPECT_EQ(store.unfinalizedIDs(), (QStringList{current.id, mislabeled.id, systemRaw.id, micRaw.id}));
    (void)nothing;
}

// At start-up the reading half runs over every folder beside the read of the records; only
// listed recordings are repaired and reported.
TEST_F(LibraryFinalizeTest, ProbedScanRepairsOnlyListedRecordings)
{
    const Recording raw = make(u"raw"_s, 1);
    writeSilence(file(raw, "system.caf"), 0.1);
    const Recording mislabeled = make(u"raw track named .m4a"_s, 2);
    writeSilence(file(mislabeled, "mic.caf"), 0.1);
    QFile::rename(file(mislabeled, "mic.caf"), file(mislabeled, "mic.m4a"));
    const Recording done = make(u"finalised"_s, 3);
    writeSilence(file(done, "mic.caf"), 0.1);
    ASSERT_TRUE(test::finalizeNow(store, done.id));
    // This folder has no record, so the list does not show it, but the probe goes by folders and
    // does see it.
    const QString foreign = tmp.filePath(u"recordings/not-a-recording"_s);
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_TRUE(QFile::copy(file(raw, "system.caf"), foreign + u"/mic.m4a"_s));

    // The first half only reads and sorts folder names into two sets, so it can run before the
    // records are known.
    const LibraryStore::TrackProbe probe = store.probeTracks();
    EXPECT_EQ(probe.raw, (QSet<QString>{raw.id}));
    EXPECT_EQ(probe.mislabeled, (QSet<QString>{mislabeled.id, u"not-a-recording"_s}));
    EXPECT_TRUE(QFile::exists(file(mislabeled, "mic.m4a"))) << "probing changes nothing";

    // The second half takes the listed recordings that the probe named and renames the mislabelled
    // ones. The foreign folder is in the probe but not in the list, so its file stays as it is.
    EXPECT_EQ(store.unfinalizedIDs(store.list(), probe), (QStringList{mislabeled.id, raw.id}));
    EXPECT_TRUE(QFile::exists(file(mislabeled, "mic.caf")));
    EXPECT_TRUE(QFile::exists(foreign + u"/mic.m4a"_s));
}

// A finished folder is remembered by its modification time and not opened again; a folder
// whose file names changed, one changed just before the scan, or an unreadable record of
// them, has the folder looked at again.
TEST_F(LibraryFinalizeTest, ProbeRemembersFinishedFoldersUntilTheirFilesChange)
{
    // Rewrites the compressed track in place with a raw track's bytes: the folder's time does
    // not move, so only a folder that is opened sees it.
    const auto rewriteInPlace = [this](const Recording &r) {
        // ReadWrite opens without truncating, so only the first four bytes change, to the mark
        // that a raw track starts with. A folder's time moves when entries are added, removed or
        // renamed, not when a file inside is written.
        QFile track(file(r, "mic.m4a"));
        ASSERT_TRUE(track.open(QIODevice::ReadWrite));
        track.write("caff");
    };
    // The list of finished folders lies in the library's root, beside the recordings.
    const QString record = store.root() + u'/' + QLatin1StringView(LibraryStore::checkedRecordName);
    const struct
    {
        const char *name;
        bool aged; // changed an hour before the scan
        std::function<void(const Recording &)> change;
        // Whether the second scan must report the recording.
        bool found;
    } rows[] = {
        {"unchanged: not opened again", true, rewriteInPlace, false},
        {"changed just before the first scan", false, rewriteInPlace, true},
        {"a raw track added", true, [this](const Recording &r) { writeSilence(file(r, "system.caf"), 0.1); }, true},
        {"the record garbled", true,
         [&](const Recording &r) {
             // The track is changed here too, because otherwise a second scan would have nothing
             // to find and the row could not show that the folder was opened again.
             rewriteInPlace(r);
             QFile garbled(record);
             ASSERT_TRUE(garbled.open(QIODevice::WriteOnly));
             garbled.write("\t\t\nnot a line\n\xff\xfe\t12\n");
         },
         true},
    };
    int minute = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const Recording r = make(QString::fromUtf8(row.name), ++minute);
        writeSilence(file(r, "mic.caf"), 0.1);
        ASSERT_TRUE(test::finalizeNow(store, r.id));
        ASSERT_EQ(entries(r), QStringList{u"mic.m4a"_s});
        // Comes after the last change to the folder, because each file added or renamed there
        // would bring its time back to the present.
        if (row.aged) {
            const timespec hourAgo{::time(nullptr) - 3600, 0};
            const timespec times[2] = {hourAgo, hourAgo};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(store.directory(r.id)).constData(), times, 0), 0);
        }
        // This scan must find nothing, and it is the one that may store the folder as finished.
        // The row's change therefore has to come after it.
        const LibraryStore::TrackProbe first = store.probeTracks();
        ASSERT_FALSE(first.raw.contains(r.id) || first.mislabeled.contains(r.id));

        row.change(r);
        const LibraryStore::TrackProbe second = store.probeTracks();
        // Either set will do: the rewritten mic.m4a counts as mislabelled, the added system.caf as
        // raw.
        EXPECT_EQ(second.raw.contains(r.id) || second.mislabeled.contains(r.id), row.found);
    }
    EXPECT_EQ(store.list().size(), static_cast<qsizetype>(std::size(rows))) << "the record is not a recording";
}

// What else can sit where a track belongs: none of it hangs the scan, and a repair never
// replaces a raw track that is already there.
TEST_F(LibraryFinalizeTest, UnfinalizedScanToleratesOddTrackFiles)
{
    const Recording fifo = make(u"a pipe named mic.m4a"_s, 1);
    // Opening a pipe for reading blocks until someone opens it for writing, so a scan that simply
    // opened it would never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(fifo, "mic.m4a")).constData(), 0600), 0) << std::strerror(errno);
    const Recording folder = make(u"a folder named system.m4a"_s, 2);
    ASSERT_TRUE(QDir().mkpath(file(folder, "system.m4a")));
    const Recording both = make(u"raw named .m4a beside a raw track"_s, 3);
    writeSilence(file(both, "mic.caf"), 0.1);
    // The .m4a holds raw bytes, which normally calls for a rename, but the raw name is taken.
    // Renaming would destroy the other track, so both must stay.
    QFile::copy(file(both, "mic.caf"), file(both, "mic.m4a"));
    const Recording tiny = make(u"a two-byte .m4a"_s, 4);
    QFile bytes(file(tiny, "mic.m4a"));
    ASSERT_TRUE(bytes.open(QIODevice::WriteOnly));
    // Only half of the four-byte mark of a raw track, so a reader must neither match it nor run
    // past its end.
    bytes.write("ca");
    bytes.close();

    // The compressed name wins over the raw one, as it does everywhere else.
    EXPECT_TRUE(store.unfinalizedIDs().isEmpty());
    EXPECT_TRUE(QFile::exists(file(both, "mic.m4a")));
    EXPECT_TRUE(QFile::exists(file(both, "mic.caf")));
    EXPECT_TRUE(QFile::exists(file(tiny, "mic.m4a")));
}

TEST_F(LibraryFinalizeTest, UpdateRereadsTheStoredRecordAndWritesOnlyWhenAsked)
{
    // From here on this copy is out of date, as the title on disk changes next.
    const Recording r = make(u"t"_s, 5, 1.0);
    Recording renamed = r;
    renamed.title = u"renamed"_s;
    store.save(renamed);

    const ino_t before = inode(file(r, "meta.json"));
    // The callback gets the stored record and answers whether to save it. With false the file is
    // not touched, yet the result still shows the new title.
    const Recording unchanged = store.update(r.id, [](Recording &) { return false; });
    EXPECT_EQ(unchanged.title, u"renamed");
    EXPECT_EQ(inode(file(r, "meta.json")), before);

    const Recording updated = store.update(r.id, [](Recording &stored) {
        stored.duration = 9.5;
        return true;
    });
    // The title comes from disk and not from the old copy, so a change of one field does not undo
    // another.
    EXPECT_EQ(updated.title, u"renamed");
    EXPECT_EQ(stored(r.id), updated);

    // An id of the right form without a folder fails, and so does one that would lead out of the
    // library. Both callbacks ask for a save, so nothing but the id stands in the way.
    EXPECT_THROW(store.update(u"2025-01-01T00-00-00Z-000000"_s, [](Recording &) { return true; }), FileError);
    EXPECT_THROW(store.update(u"../escape"_s, [](Recording &) { return true; }), FileError);
}

TEST(LibraryFinalizeFullDiskTest, ATrackThatDoesNotFitKeepsItsRawFileUntilThereIsRoom)
{
    test::SmallDisk disk(1024 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
    // The store has to live on the small disk, so the fixture with its own temporary folder is not
    // used here.
    LibraryStore store(disk.filePath(u"recordings"_s));
    Recording r = store.create(u"Планёрка"_s, QDateTime(QDate(2025, 3, 14), QTime(9, 5), Qt::UTC));
    r.hasMic = true;
    store.save(r);
    const QString folder = store.directory(r.id);
    const QString raw = folder + u"/mic.caf"_s;
    writeSilence(raw, 3.0);
    // The bytes are kept to show later that the failed attempt changed neither the track nor the
    // record.
    const QByteArray rawBytes = readFile(raw);
    const QByteArray metaBytes = readFile(folder + u"/meta.json"_s);
    // The track is written before the filler, which then takes the remaining room.
    ASSERT_GT(disk.fill(u"filler"_s), 0);

    try {
        // Called directly first, because the finaliser below completes without saying why a track
        // was not compressed.
        TrackFinalizer::compress(raw);
        ADD_FAILURE() << "compressed onto a full disk";
    } catch (const FileError &error) {
        EXPECT_TRUE(error.message().contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << error.what();
    }
    ASSERT_TRUE(test::finalizeNow(store, r.id));
    EXPECT_EQ(readFile(raw), rawBytes);
    // Hidden files are listed as well, so a leftover temporary file of either the track or the
    // record would show.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{u"meta.json"_s, u"mic.caf"_s}));
    // The old record must survive a save that fails, so it cannot be emptied before the new one is
    // complete.
    EXPECT_EQ(readFile(folder + u"/meta.json"_s), metaBytes); // no room for the duration either
    EXPECT_EQ(store.unfinalizedIDs(), QStringList{r.id});

    ASSERT_TRUE(QFile::remove(disk.filePath(u"filler"_s)));
    // The same call now succeeds with no repair in between, since the raw track was kept and still
    // counts as unfinished.
    ASSERT_TRUE(test::finalizeNow(store, r.id));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{u"meta.json"_s, u"mic.m4a"_s}));
    ASSERT_EQ(store.list().size(), 1);
    EXPECT_EQ(store.list().first().title, u"Планёрка"_s);
    EXPECT_DOUBLE_EQ(store.list().first().duration, 3.0);
    EXPECT_TRUE(store.unfinalizedIDs().isEmpty());
}

} // namespace
