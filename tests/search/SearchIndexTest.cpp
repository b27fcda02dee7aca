/*
 * Exercises the search index, kept in an SQLite file, and the service that runs queries against it
 * and hands back answers by callback. Most index tests build an index in a fresh temporary folder,
 * load the same three recordings through the fixture, then compare hits by recording id or look at
 * the stored entries. Later ones reopen the file, damage it or block its folder, and expect
 * searching to go on working. The service test drives syncing and querying, then pumps the event
 * loop so that answers reach the asking thread.
 */
#include "search/SearchIndex.h"
#include "search/SearchService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kalvoro::search;
using namespace Qt::StringLiterals;

namespace {

// Builds a transcript whose segments start 7.5 seconds apart, so the start follows from the
// position: the segment at index 3 starts at 22.5.
QList<IndexedSegment> segments(std::initializer_list<const char16_t *> texts)
{
    QList<IndexedSegment> list;
    double start = 0;
    for (const char16_t *text : texts) {
        list.append({start, QString::fromUtf16(text)});
        start += 7.5;
    }
    return list;
}

// Hits by recording id, for order-free checks.
QHash<QString, SearchHit> byID(const QList<SearchHit> &hits)
{
    // A later hit with the same recording id replaces the earlier one here, so duplicates don't
    // show; ids() keeps them.
    QHash<QString, SearchHit> map;
    for (const SearchHit &hit : hits)
        map.insert(hit.recordingID, hit);
    return map;
}

// Sorted, so expected lists must be in alphabetical order. Repeated ids stay in the list, so a
// recording returned twice fails the comparison.
QStringList ids(const QList<SearchHit> &hits)
{
    QStringList list;
    for (const SearchHit &hit : hits)
        list.append(hit.recordingID);
    list.sort();
    return list;
}

class SearchIndexTest : public ::testing::Test
{
protected:
    // Made anew for each test and deleted with the fixture. An index local to a test body is
    // destroyed before that, so its file is closed by the time the folder goes.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(u"search.sqlite3"_s); }

    // Three meetings: the planning one has the budget in its transcript and the team in its
    // summary; the retro only mentions the budget; the English one is about a roadmap.
    void fill(SearchIndex &index)
    {
        index.setTitle(u"plan"_s, u"Планёрка отдела"_s);
        index.setTranscript(u"plan"_s,
                            segments({u"Доброе утро всем.", u"Посмотрим бюджет на квартал.", u"Ёлку ставим в холле.",
                                      u"Бюджет квартала и ёлка — вопросы к Ольге."}),
                            u"# Итоги\n- Команда согласна"_s);
        index.setTitle(u"retro"_s, u"Ретро"_s);
        // std::nullopt means the recording has no summary, so its entries are the title and the
        // segments.
        index.setTranscript(u"retro"_s, segments({u"Бюджетирование снова задержали."}), std::nullopt);
        index.setTitle(u"sync"_s, u"Weekly sync"_s);
        index.setTranscript(u"sync"_s, segments({u"The Roadmap for Q3 is ready.", u"Budgeting next week."}),
                            std::nullopt);
    }
};

} // namespace

// A recording matches when each typed word begins some word in its title, summary or segments.
// "бюджет" therefore finds the retro through "Бюджетирование", while "бюджет ретро" drops the
// planning meeting, which has no word starting with "ретро".
TEST_F(SearchIndexTest, FindsWordsByPrefixInEitherCaseAndWithOrWithoutYo)
{
    SearchIndex index(path());
    fill(index);
    const struct
    {
        QString typed;
        QStringList recordings;
    } cases[] = {
        {u"бюдж"_s, {u"plan"_s, u"retro"_s}},
        {u"БЮДЖЕТ"_s, {u"plan"_s, u"retro"_s}},
        {u"елк"_s, {u"plan"_s}},
        {u"ЁЛКА"_s, {u"plan"_s}},
        {u"планерка"_s, {u"plan"_s}}, // the title, written with "ё"
        {u"команд"_s, {u"plan"_s}},   // the summary
        {u"roadmap"_s, {u"sync"_s}},
        {u"BUDGET"_s, {u"sync"_s}},
        {u"weekly q3"_s, {u"sync"_s}}, // title and segment of one recording
        {u"бюджет ретро"_s, {u"retro"_s}},
        {u"бюджет roadmap"_s, {}}, // every word must be in the same recording
        {u"джет"_s, {}},           // not a word prefix
        // The expression language is never read from what was typed: with OR read as a
        // keyword this would find all three.
        {u"бюджет\" OR \"roadmap"_s, {}},
        {u"\" * NEAR( ' ;--"_s, {}},
    };
    // The typed text goes into the failure message, as the loop would otherwise not tell which
    // case broke.
    for (const auto &c : cases)
        EXPECT_EQ(ids(index.search(SearchQuery(c.typed))), c.recordings) << c.typed.toStdString();
}

// The recording "plan" has words in its title, summary and segments, so one recording can show
// which place the hit is taken from.
TEST_F(SearchIndexTest, HitIsTheFirstSegmentHoldingTheWordsElseSummaryElseTitle)
{
    SearchIndex index(path());
    fill(index);

    // Segment 1 has "бюджет" alone; segment 3 has both words, so it is the one shown.
    SearchHit hit = byID(index.search(SearchQuery(u"бюджет ёлка"_s))).value(u"plan"_s);
    EXPECT_EQ(hit.kind, SearchHit::Segment);
    EXPECT_EQ(hit.segment, 3);
    // Index 3 times the 7.5 second spacing of segments().
    EXPECT_DOUBLE_EQ(hit.start, 22.5);
    EXPECT_EQ(hit.text, u"Бюджет квартала и ёлка — вопросы к Ольге."_s);

    hit = byID(index.search(SearchQuery(u"бюджет"_s))).value(u"plan"_s);
    EXPECT_EQ(hit.segment, 1);

    // This word is in the summary alone, so there is no segment to point at and the index is -1.
    hit = byID(index.search(SearchQuery(u"итоги"_s))).value(u"plan"_s);
    EXPECT_EQ(hit.kind, SearchHit::Summary);
    EXPECT_EQ(hit.segment, -1);

    hit = byID(index.search(SearchQuery(u"отдел"_s))).value(u"plan"_s);
    EXPECT_EQ(hit.kind, SearchHit::Title);
    EXPECT_EQ(hit.text, u"Планёрка отдела"_s);
}

// Setting a title or transcript again must drop the words of the old one, from searching as well
// as from the stored entries.
TEST_F(SearchIndexTest, ChangesReplaceOldWordsAndDeletesRemoveEverything)
{
    SearchIndex index(path());
    fill(index);

    index.setTitle(u"retro"_s, u"Разбор полётов"_s);
    index.setTranscript(u"retro"_s, segments({u"Бюджетирование снова задержали.", u"Зато релиз вышел."}), u"Релиз"_s);
    // "ретро" stood in the old title alone; a hit here would mean its words were left behind.
    EXPECT_TRUE(index.search(SearchQuery(u"ретро"_s)).isEmpty());
    EXPECT_EQ(ids(index.search(SearchQuery(u"полет"_s))), QStringList{u"retro"_s});
    EXPECT_EQ(ids(index.search(SearchQuery(u"релиз"_s))), QStringList{u"retro"_s});
    // Entries come back in their original spelling and in a fixed order: title, summary, then
    // segments.
    EXPECT_EQ(index.entries(u"retro"_s), (QStringList{u"Разбор полётов"_s, u"Релиз"_s,
                                                      u"Бюджетирование снова задержали."_s, u"Зато релиз вышел."_s}));

    // A shorter transcript and no summary: the entries beyond are gone.
    index.setTranscript(u"retro"_s, segments({u"Только это."}), std::nullopt);
    EXPECT_TRUE(index.search(SearchQuery(u"релиз"_s)).isEmpty());
    EXPECT_EQ(index.entries(u"retro"_s), (QStringList{u"Разбор полётов"_s, u"Только это."_s}));

    index.remove(u"plan"_s);
    EXPECT_TRUE(index.entries(u"plan"_s).isEmpty());
    // Empty because the retro lost its "Бюджетирование" with the shorter transcript above, and
    // "Budgeting" in the English meeting is in Latin letters.
    EXPECT_TRUE(index.search(SearchQuery(u"бюдж"_s)).isEmpty());
    // Keeps the listed recordings and drops the rest, here "sync".
    index.retain({u"retro"_s});
    EXPECT_TRUE(index.entries(u"sync"_s).isEmpty());
    EXPECT_TRUE(index.search(SearchQuery(u"roadmap"_s)).isEmpty());
    EXPECT_EQ(ids(index.search(SearchQuery(u"только"_s))), QStringList{u"retro"_s});
}

// Quotes appear both in the id and in the title. The second title, stored afterwards and found
// again, shows that the table outlived the first.
TEST_F(SearchIndexTest, TextThatLooksLikeSqlIsStoredAsText)
{
    SearchIndex index(path());
    const QString title = u"x'); DROP TABLE entries; -- \"terms\" MATCH '*'"_s;
    index.setTitle(u"a'b"_s, title);
    index.setTitle(u"plain"_s, u"Обычная"_s);
    EXPECT_EQ(index.entries(u"a'b"_s), QStringList{title});
    EXPECT_EQ(ids(index.search(SearchQuery(u"drop"_s))), QStringList{u"a'b"_s});
    EXPECT_EQ(ids(index.search(SearchQuery(u"обычн"_s))), QStringList{u"plain"_s});
}

TEST_F(SearchIndexTest, SurvivesReopening)
{
    {
        // The inner scope closes this index before the file is opened again below.
        SearchIndex index(path());
        fill(index);
    }
    SearchIndex index(path());
    // Zero shows the existing file was taken as it was, not replaced by a new one.
    EXPECT_EQ(index.rebuilds(), 0);
    EXPECT_EQ(ids(index.search(SearchQuery(u"бюдж"_s))), (QStringList{u"plan"_s, u"retro"_s}));
}

TEST_F(SearchIndexTest, AFileThatIsNoDatabaseIsMovedAsideAndReplaced)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Two pages' worth of 4096 bytes without the header an SQLite file starts with.
        file.write(QByteArray(8192, 'x'));
    }
    SearchIndex index(path());
    EXPECT_EQ(index.rebuilds(), 1);
    EXPECT_FALSE(index.inMemory());
    QFile aside(path() + u".broken"_s);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The old file is kept byte for byte under the added suffix, not deleted.
    EXPECT_EQ(aside.readAll(), QByteArray(8192, 'x'));

    fill(index);
    EXPECT_EQ(ids(index.search(SearchQuery(u"roadmap"_s))), QStringList{u"sync"_s});
}

TEST_F(SearchIndexTest, DamageFoundWhileInUseIsRepairedWithoutFailing)
{
    {
        SearchIndex index(path());
        // Enough text for the full-text index to span many pages.
        for (int r = 0; r < 20; ++r) {
            QList<IndexedSegment> list;
            for (int i = 0; i < 200; ++i)
                list.append({double(i), u"запись %1 сегмент %2 слово%3 бюджет"_s.arg(r).arg(i).arg(r * 1000 + i)});
            index.setTranscript(u"r%1"_s.arg(r), list, std::nullopt);
        }
    }
    // Overwrite everything after the first pages, header intact: the file still opens.
    {
        QFile file(path());
        // ReadWrite keeps the contents; WriteOnly alone would truncate the file and leave nothing
        // to damage.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        ASSERT_GT(size, 64 * 1024);
        // The first 32768 bytes stay and the rest is overwritten up to the old size, so the length
        // does not change. The size check above guarantees that at least as much again is damaged.
        file.seek(8 * 4096);
        file.write(QByteArray(size - 8 * 4096, '\xA5'));
    }
    SearchIndex index(path());
    // Whichever call meets the damage first, none fails, and the index works afterwards.
    index.search(SearchQuery(u"бюджет"_s));
    index.setTitle(u"new"_s, u"Новая встреча"_s);
    // Exactly one rebuild across the search and the title change: the replacement must not be
    // taken for damaged in turn.
    EXPECT_EQ(index.rebuilds(), 1);
    EXPECT_EQ(ids(index.search(SearchQuery(u"новая"_s))), QStringList{u"new"_s});
    EXPECT_TRUE(QFile::exists(path() + u".broken"_s));
}

TEST_F(SearchIndexTest, AFolderThatCannotBeMadeLeavesAnIndexInMemory)
{
    // A file stands where the data folder should be (permissions would not stop root).
    const QString blocker = dir.filePath(u"data"_s);
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a folder");
    }
    // The path runs through a plain file, so neither the folder nor the database in it can be
    // created.
    SearchIndex index(blocker + u"/search.sqlite3"_s);
    EXPECT_TRUE(index.inMemory());
    fill(index);
    EXPECT_EQ(ids(index.search(SearchQuery(u"roadmap"_s))), QStringList{u"sync"_s});
    // The file in the way must be left as it was.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a folder");
}

TEST(SearchService, AnswersOnTheAskersThreadAndOnlyTheLatestQuery)
{
    QTemporaryDir dir;
    // The default path lies beside the recordings folder, not inside it, and a trailing slash
    // makes no difference.
    EXPECT_EQ(SearchService::defaultPath(dir.filePath(u"recordings/"_s)), dir.filePath(u"search.sqlite3"_s));

    // Declared after the folder, so the service is destroyed first, while its database file still
    // has a place.
    SearchService service(dir.filePath(u"search.sqlite3"_s));
    service.syncLibrary({{u"a"_s, u"Планёрка"_s}, {u"b"_s, u"Ретро"_s}});
    service.setTranscript(u"b"_s, segments({u"Про бюджет"}), std::nullopt);

    QObject context;
    QStringList answered;
    QList<SearchHit> lastHits;
    auto answer = [&](const QString &typed, const QList<SearchHit> &hits) {
        EXPECT_EQ(QThread::currentThread(), context.thread());
        answered.append(typed);
        lastHits = hits;
    };
    // Two queries with no event processing between them: the second supersedes the first, whose
    // callback must not run.
    service.query(u"план"_s, &context, answer);
    service.query(u"бюдж"_s, &context, answer);
    // The order matters: wait until the service has finished its work, then process events so the
    // answer is delivered on this thread.
    service.waitForIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, QStringList{u"бюдж"_s});
    EXPECT_EQ(ids(lastHits), QStringList{u"b"_s});

    // A library that lost a recording loses its entries.
    service.syncLibrary({{u"a"_s, u"Планёрка"_s}});
    service.query(u"бюдж"_s, &context, answer);
    service.waitForIdle();
    QCoreApplication::processEvents();
    // lastHits still held "b" from the query before, so an empty list also proves that this answer
    // arrived.
    EXPECT_TRUE(lastHits.isEmpty());

    // No answer reaches an asker that is gone.
    {
        auto gone = std::make_unique<QObject>();
        service.query(u"план"_s, gone.get(), [](const QString &, const QList<SearchHit> &) { FAIL(); });
        // The work is finished while the asker still lives, but it is destroyed before events are
        // processed, so an answer already on its way must be dropped.
        service.waitForIdle();
    }
    QCoreApplication::processEvents();
}
