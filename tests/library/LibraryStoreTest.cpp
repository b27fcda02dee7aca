/*
 * Checks the recordings library on a real temporary folder: what is written to "meta.json", which
 * folders are listed and in what order, and what the store refuses to touch. Most tests plant
 * files by hand, call the store and read the disk back, so both the API result and the bytes left
 * behind count. The fixture gives each test its own root, which does not exist until a test or the
 * store makes it. The last test works on process-wide environment variables instead and puts them
 * back.
 */
#include "library/LibraryStore.h"
#include "files/FileError.h"
#include "support/FinalizeNow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kalvoro;

using namespace Qt::StringLiterals;

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Makes the parent folders first, so a test can plant a file in a recording that does not exist
// yet. A failed assertion here leaves only this helper; the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An unreadable file gives the same empty result as an empty one, so compare against content that
// is not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The members are initialised in the order they are declared: the root needs the temporary folder
// and the store needs the root, so keep that order. The extra "lib" level gives the tests a place
// beside the library but still inside the temporary folder.
class LibraryStoreTest : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    QString root = tmp.filePath(QStringLiteral("lib/recordings"));
    LibraryStore store{root};

    QString metaPath(const QString &folder) const { return root + u'/' + folder + u"/meta.json"_s; }

    // A valid "meta.json" body with the given id and start.
    static QByteArray meta(const QString &id, const QString &startedAt)
    {
        // Both values are passed to one arg() call, so a "%" sequence inside the id is not taken
        // for a placeholder.
        return QStringLiteral(R"({"id": "%1", "title": "t", "startedAt": "%2", "duration": 1.5,
                                  "hasMic": true, "hasSystem": false})")
            .arg(id, startedAt)
            .toUtf8();
    }
};

TEST_F(LibraryStoreTest, MissingRootListsEmptyAndFirstCreateMakesIt)
{
    // Neither constructing the store nor listing it may make the folder; only the first recording
    // does.
    EXPECT_TRUE(store.list().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));

    const Recording r = store.create(QStringLiteral("Встреча"), utc(2025, 3, 14, 9, 5, 7));
    EXPECT_TRUE(QFileInfo(store.directory(r.id)).isDir());
    // Every folder made for the library is its owner's alone.
    for (const QString &folder : {tmp.filePath(QStringLiteral("lib")), root, store.directory(r.id)})
        EXPECT_EQ(QFileInfo(folder).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                  QFile::Permissions())
            << folder.toStdString();
    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    // The start has no fraction of a second, so the record read back from disk can equal the one
    // returned.
    EXPECT_EQ(listed.first(), r);
}

TEST_F(LibraryStoreTest, CreateBuildsIdFromStartAndRandomSuffix)
{
    // Both starts fall in the same second once the 640 ms are cut, so only the six hex digits at
    // the end keep the two ids apart. Colons in the time become dashes.
    const Recording a = store.create(QStringLiteral("a"), utc(2025, 3, 14, 9, 5, 7, 640));
    const Recording b = store.create(QStringLiteral("b"), utc(2025, 3, 14, 9, 5, 7));
    static const QRegularExpression shape(QStringLiteral("^2025-03-14T09-05-07Z-[0-9a-f]{6}$"));
    EXPECT_TRUE(shape.match(a.id).hasMatch()) << a.id.toStdString();
    EXPECT_TRUE(shape.match(b.id).hasMatch()) << b.id.toStdString();
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.duration, 0);
    EXPECT_FALSE(a.hasMic || a.hasSystem);
    EXPECT_FALSE(a.transcriptID || a.exportedAt);
    EXPECT_TRUE(QFileInfo::exists(metaPath(a.id)));
}

TEST_F(LibraryStoreTest, SaveWritesSortedPrettyJsonWithWholeSecondsAndNoAbsentOptionals)
{
    // save() does not make the folder of a recording, so it has to be there first.
    QDir().mkpath(store.directory(QStringLiteral("r1")));
    Recording r{QStringLiteral("r1"), QStringLiteral("Дейлик"), utc(2025, 3, 14, 9, 5, 7, 999), 62.25, true, false};
    store.save(r);
    // The comparison is byte for byte: keys in alphabetical order, four spaces of indent, Cyrillic
    // as plain UTF-8 and a final newline. The 999 ms are cut, not rounded, so the second stays 07.
    // The optional members are left out rather than written as null.
    EXPECT_EQ(readFile(metaPath(QStringLiteral("r1"))), QByteArray(R"({
    "duration": 62.25,
    "hasMic": true,
    "hasSystem": false,
    "id": "r1",
    "startedAt": "2025-03-14T09:05:07Z",
    "title": "Дейлик"
}
)"));

    r.transcriptID = QStringLiteral("tr-9");
    r.exportedAt = utc(2025, 3, 15, 10, 0, 0, 500);
    store.save(r);
    const QByteArray written = readFile(metaPath(QStringLiteral("r1")));
    // indexOf() gives -1 for a missing text, and the comparison with "duration" below then fails,
    // so these checks cover both presence and alphabetical place.
    const qsizetype exported = written.indexOf("\"exportedAt\": \"2025-03-15T10:00:00Z\"");
    EXPECT_GT(exported, written.indexOf("\"duration\""));
    EXPECT_LT(exported, written.indexOf("\"hasMic\""));
    EXPECT_GT(written.indexOf("\"transcriptID\": \"tr-9\""), written.indexOf("\"title\""));

    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().startedAt, utc(2025, 3, 14, 9, 5, 7)); // the fraction was dropped
    EXPECT_EQ(listed.first().transcriptID, r.transcriptID);
    EXPECT_EQ(listed.first().exportedAt, utc(2025, 3, 15, 10, 0, 0));
}

TEST_F(LibraryStoreTest, ListSkipsWhatDoesNotDecodeAndKeepsTheRest)
{
    // One valid recording stands among the broken ones, so the test also shows that a bad
    // neighbour does not end the listing.
    writeFile(metaPath(QStringLiteral("good")), meta(QStringLiteral("good"), QStringLiteral("2025-03-14T09:05:07Z")));
    const struct
    {
        const char *folder;
        QByteArray body; // empty: no "meta.json" at all
    } bad[] = {
        {"no-meta", {}},
        {"malformed", R"({"id": "x", "title": )"},
        {"not-an-object", R"(["id"])"},
        {"missing-hasMic",
         R"({"id":"m","title":"t","startedAt":"2025-03-14T09:05:07Z","duration":1,"hasSystem":true})"},
        {"null-title",
         R"({"id":"n","title":null,"startedAt":"2025-03-14T09:05:07Z","duration":1,"hasMic":true,"hasSystem":true})"},
        {"string-duration",
         R"({"id":"s","title":"t","startedAt":"2025-03-14T09:05:07Z","duration":"1","hasMic":true,"hasSystem":true})"},
        {"fractional-date", meta(QStringLiteral("f"), QStringLiteral("2025-03-14T09:05:07.250Z"))},
        {"no-zone-date", meta(QStringLiteral("z"), QStringLiteral("2025-03-14T09:05:07"))},
        // Offsets that carry the instant outside the four-digit years could never be saved again.
        {"before-year-0000", meta(QStringLiteral("b"), QStringLiteral("0000-01-01T00:00:00+00:01"))},
        {"after-year-9999", meta(QStringLiteral("a"), QStringLiteral("9999-12-31T23:59:59-00:01"))},
        {"bad-exportedAt",
         R"({"id":"e","title":"t","startedAt":"2025-03-14T09:05:07Z","duration":1,"hasMic":true,"hasSystem":true,"exportedAt":5})"},
    };
    // Each case gets its own folder, since one shared folder could hold only one "meta.json". The
    // row without a body becomes a bare folder.
    for (const auto &entry : bad) {
        const QString folder = QString::fromLatin1(entry.folder);
        if (entry.body.isEmpty())
            QDir().mkpath(root + u'/' + folder);
        else
            writeFile(metaPath(folder), entry.body);
    }
    // A plain file directly in the root is not a recording folder and must be passed over as well.
    writeFile(root + u"/stray.txt"_s, "hello");

    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, u"good");
    EXPECT_EQ(listed.first().duration, 1.5);
}

TEST_F(LibraryStoreTest, OptionalMembersAbsentAndUnknownMembersIgnored)
{
    // 12:05:07 at +03:00 is the instant 09:05:07 UTC, which is what the test expects. A null is
    // accepted for an optional member and read as absent, while a null title makes the whole
    // record invalid in the test above.
    writeFile(metaPath(QStringLiteral("a")), R"({"id":"a","title":"t","startedAt":"2025-03-14T12:05:07+03:00",
        "duration":3,"hasMic":true,"hasSystem":true,"transcriptID":null,"colour":"red","nested":{"x":[1]}})");
    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().startedAt, utc(2025, 3, 14, 9, 5, 7));
    EXPECT_FALSE(listed.first().transcriptID);
    EXPECT_FALSE(listed.first().exportedAt);

    // A save writes only the members the store knows, so "colour" is lost on the first rewrite.
    store.save(listed.first());
    const QByteArray rewritten = readFile(metaPath(QStringLiteral("a")));
    EXPECT_FALSE(rewritten.contains("transcriptID"));
    EXPECT_FALSE(rewritten.contains("exportedAt"));
    EXPECT_FALSE(rewritten.contains("colour"));
}

TEST_F(LibraryStoreTest, ListIsNewestFirstAndStableForEqualStarts)
{
    const QString same = QStringLiteral("2025-03-14T09:05:07Z");
    for (const char *id : {"t1", "t2", "t3", "t4"})
        writeFile(metaPath(QString::fromLatin1(id)), meta(QString::fromLatin1(id), same));
    writeFile(metaPath(QStringLiteral("old")), meta(QStringLiteral("old"), QStringLiteral("2024-01-01T00:00:00Z")));
    writeFile(metaPath(QStringLiteral("new")), meta(QStringLiteral("new"), QStringLiteral("2026-01-01T00:00:00Z")));

    // Equal starts keep the order in which the file system lists the folders.
    QStringList directoryOrder;
    // QDirIterator does not sort, so it shows the raw order of the file system. An entry list from
    // QDir would be sorted by name by default and could differ from what the store sees.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext())
        if (const QString name = QFileInfo(it.next()).fileName(); name.startsWith(u't'))
            directoryOrder << name;

    QStringList listed;
    for (const Recording &r : store.list())
        listed << r.id;
    // The two other starts frame the equal ones: 2026 comes first and 2024 last, with the four
    // equal recordings between them in directory order.
    EXPECT_EQ(listed, QStringList() << QStringLiteral("new") << directoryOrder << QStringLiteral("old"));
}

TEST_F(LibraryStoreTest, TrackPathPrefersCompressedFile)
{
    const Recording r = store.create(QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7));
    const QString dir = store.directory(r.id);
    // With no track on disk the raw ".caf" name is still returned, so the result is a path and no
    // proof that the file exists.
    EXPECT_EQ(store.micPath(r), dir + u"/mic.caf"_s); // nothing on disk yet
    writeFile(dir + u"/mic.caf"_s, "caff");
    writeFile(dir + u"/mic.m4a"_s, "m4a");
    writeFile(dir + u"/system.caf"_s, "caff");
    // Both microphone files exist here and the compressed one wins. The system track has only its
    // raw file, so the choice is made for each track by itself.
    EXPECT_EQ(store.micPath(r), dir + u"/mic.m4a"_s);
    EXPECT_EQ(store.systemPath(r), dir + u"/system.caf"_s);
}

TEST_F(LibraryStoreTest, SaveIntoMissingFolderFailsAndCreatesNothing)
{
    const Recording r{QStringLiteral("ghost"), QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7)};
    // A save that made the folder again would bring back a recording that has been deleted in the
    // meantime.
    EXPECT_THROW(store.save(r), FileError);
    EXPECT_FALSE(QFileInfo::exists(store.directory(r.id)));
}

TEST_F(LibraryStoreTest, DeleteRemovesTheFolderAndRefusesEscapingIDs)
{
    const Recording r = store.create(QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7));
    writeFile(store.directory(r.id) + u"/mic.caf"_s, "caff");
    store.deleteRecording(r);
    EXPECT_FALSE(QFileInfo::exists(store.directory(r.id)));
    // The folder is already gone, and a second delete reports that instead of passing silently.
    EXPECT_THROW(store.deleteRecording(r), FileError);

    // An id that names something outside the library never removes it.
    writeFile(tmp.filePath(QStringLiteral("lib/keep/file")), "precious");
    // With the root at "lib/recordings", "../keep" leads to the folder planted above, ".." to
    // "lib" and "." to the whole library. Saving is refused for the same ids, so nothing can be
    // written there either.
    for (const char *id : {"../keep", "..", ".", ""}) {
        const Recording hostile{QString::fromLatin1(id), QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7)};
        EXPECT_THROW(store.deleteRecording(hostile), FileError) << id;
        EXPECT_THROW(store.save(hostile), FileError) << id;
    }
    EXPECT_EQ(readFile(tmp.filePath(QStringLiteral("lib/keep/file"))), "precious");
}

TEST_F(LibraryStoreTest, TheFolderIsTheRecordsIdentity)
{
    // A folder copied by hand still names the original inside; ids that would escape too.
    const Recording original = store.create(QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7));
    QDir().mkpath(root + u"/copy"_s);
    // The copied file still holds the original's id, so two folders now claim the same one.
    QFile::copy(metaPath(original.id), metaPath(u"copy"_s));
    writeFile(metaPath(u"escaping"_s), meta(QStringLiteral("../outside"), QStringLiteral("2025-03-14T09:05:07Z")));
    writeFile(metaPath(u"dot-dot"_s), meta(QStringLiteral(".."), QStringLiteral("2025-03-14T09:05:07Z")));

    QStringList ids;
    for (const Recording &r : store.list())
        ids << r.id;
    // The starts are all equal and leave the order to the file system, so the ids are sorted
    // before comparing.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{original.id, u"copy"_s, u"dot-dot"_s, u"escaping"_s}));

    // Each row acts on its own folder: a rename rewrites the copy under its folder's name,
    // and deleting the copy leaves the original.
    store.update(u"copy"_s, [](Recording &r) {
        r.title = QStringLiteral("копия");
        return true;
    });
    EXPECT_TRUE(readFile(metaPath(u"copy"_s)).contains(R"("id": "copy")"));
    // The original must keep its old title. Had the rename followed the id inside the copied file,
    // it would have landed here.
    EXPECT_TRUE(readFile(metaPath(original.id)).contains(R"("title": "t")"));
    // A record with nothing but its id is enough, since the folder to delete is found by that id.
    store.deleteRecording(Recording{u"copy"_s, {}, {}});
    EXPECT_FALSE(QFileInfo::exists(root + u"/copy"_s));
    EXPECT_TRUE(QFileInfo::exists(metaPath(original.id)));
}

TEST_F(LibraryStoreTest, LinksAndSpecialFilesAreNotRecordings)
{
    const Recording good = store.create(QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7));
    // A recording folder elsewhere, linked into the library.
    const QString outside = tmp.filePath(QStringLiteral("elsewhere"));
    // The linked folder holds a valid record and a track, so being a link is the only reason to
    // leave it out.
    writeFile(outside + u"/meta.json"_s, meta(QStringLiteral("linked"), QStringLiteral("2025-03-14T09:05:07Z")));
    writeFile(outside + u"/mic.caf"_s, "caff");
    ASSERT_TRUE(QFile::link(outside, root + u"/linked"_s));
    // A "meta.json" that is a pipe (reading it would wait for ever), a link to an endless
    // device, a link to a record elsewhere, and one far too large.
    QDir().mkpath(root + u"/fifo"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(metaPath(u"fifo"_s)).constData(), 0600), 0);
    QDir().mkpath(root + u"/zero"_s);
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, metaPath(u"zero"_s)));
    QDir().mkpath(root + u"/meta-link"_s);
    ASSERT_TRUE(QFile::link(outside + u"/meta.json"_s, metaPath(u"meta-link"_s)));
    QByteArray huge = meta(QStringLiteral("huge"), QStringLiteral("2025-03-14T09:05:07Z"));
    // Position 1 is just after the opening brace, so the JSON stays valid. The padding alone is as
    // long as the limit, and the rest of the record takes the file over it, so only the size can
    // rule it out.
    huge.insert(1, "\"pad\": \"" + QByteArray(LibraryStore::maxMetaBytes, 'x') + "\", ");
    writeFile(metaPath(u"huge"_s), huge);

    const QList<Recording> listed = store.list();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, good.id);

    // Nothing is written or removed through the linked folder.
    const Recording linked{u"linked"_s, QStringLiteral("t"), utc(2025, 3, 14, 9, 5, 7)};
    EXPECT_THROW(store.save(linked), FileError);
    EXPECT_THROW(store.deleteRecording(linked), FileError);
    EXPECT_THROW(store.update(u"linked"_s, [](Recording &) { return true; }), FileError);
    // Finalising a linked id has to come to its end, yet the raw track outside must keep its
    // bytes, as the next check shows.
    ASSERT_TRUE(test::finalizeNow(store, u"linked"_s));
    EXPECT_EQ(readFile(outside + u"/mic.caf"_s), "caff");
    EXPECT_TRUE(readFile(outside + u"/meta.json"_s).contains(R"("id": "linked")"));
    EXPECT_TRUE(store.unfinalizedIDs().isEmpty());
}

TEST(LibraryStoreRoot, DefaultRootHonoursKalvoroHomeElseXdgDataHome)
{
    const QByteArray savedHome = qgetenv("KALVORO_HOME");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // qgetenv() gives an empty value both for an unset variable and for one set to nothing, so
    // whether it was set is remembered apart.
    const bool hadHome = qEnvironmentVariableIsSet("KALVORO_HOME");

    qputenv("KALVORO_HOME", "/srv/kalvoro");
    EXPECT_EQ(LibraryStore::defaultRoot(), u"/srv/kalvoro/recordings");

    // KALVORO_HOME takes precedence, so it must be gone before the fallback can be seen. Only the
    // fallback adds the "Kalvoro2" folder.
    qunsetenv("KALVORO_HOME");
    qputenv("XDG_DATA_HOME", "/home/u/.data");
    EXPECT_EQ(LibraryStore::defaultRoot(), u"/home/u/.data/Kalvoro2/recordings");

    if (hadHome)
        qputenv("KALVORO_HOME", savedHome);
    qputenv("XDG_DATA_HOME", savedData);
}

} // namespace
