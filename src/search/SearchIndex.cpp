/*
 * Keeps titles, summaries and transcript segments in a SQLite file and finds the recordings in
 * which all query words occur. Texts sit in `entries` and their folded words in `terms` under the
 * same key, so both tables must change together. Public changes run inside write() and lookups
 * inside read(), which answer an SQL failure with a rebuild or by giving up quietly. Statements
 * are cached per connection: close() empties the cache, and the next attempt prepares them afresh.
 * A search first gathers matches per recording from `terms`, then reads ids and texts only for
 * recordings that qualify.
 */
#include "SearchIndex.h"

#include "files/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace kalvoro::search {

namespace {

// Entries are keyed by the recording's number and the entry's place in it, so one recording's
// entries are one range of keys and the index returns them in transcript order.
constexpr int entryBits = 20;
// The low 20 bits, 1048575. Recording 3 owns the keys from 3 << 20 = 3145728 to 4194303: its title
// is 3145728, its summary 3145729 and its first segment 3145730.
constexpr qint64 entryMask = (qint64(1) << entryBits) - 1;
constexpr qint64 titleEntry = 0;
constexpr qint64 summaryEntry = 1;
constexpr qint64 firstSegmentEntry = 2;
// Has to agree with the number createSchema() writes to user_version. A file with another non-zero
// number is replaced, so raise both when the tables, or what fold() makes of a text, change.
constexpr int schemaVersion = 1;

// A failed SQLite call, with its extended result code.
struct SqlError
{
    int code = SQLITE_ERROR;
};

// Results that mean the file itself is not a usable index.
bool isDamage(int code)
{
    // The low byte is the primary code, with detail above it: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, SQLITE_IOERR. Busy, full and out-of-memory codes fall to the default, which
    // leaves the file in place.
    switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

void check(int code)
{
    // ROW and DONE are how sqlite3_step() reports success, so they pass along with OK.
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
        throw SqlError{code};
}

QString columnText(sqlite3_stmt *statement, int column)
{
    // The text is fetched before its size because this call may convert the value to UTF-16, and
    // the byte count must refer to that form. An SQL NULL comes back as a null string.
    const auto *text = static_cast<const char16_t *>(sqlite3_column_text16(statement, column));
    const int bytes = sqlite3_column_bytes16(statement, column);
    return text ? QString::fromUtf16(text, bytes / 2) : QString();
}

// Resets the statement when the step is done with it, whatever happened.
class Use
{
public:
    explicit Use(sqlite3_stmt *statement) : m_statement(statement) {}
    // The statement belongs to the cache and is not finalized here. One SQL text has one
    // statement, so two Use objects for the same text must not be alive at once: they would share
    // its bindings and its current row.
    ~Use()
    {
        // sqlite3_reset() repeats the error of the last step, which next() has already thrown, so
        // its result is ignored.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;

    Use &bind(int i, qint64 value)
    {
        check(sqlite3_bind_int64(m_statement, i, value));
        return *this;
    }
    Use &bind(int i, double value)
    {
        check(sqlite3_bind_double(m_statement, i, value));
        return *this;
    }
    Use &bind(int i, const QString &value)
    {
        // The size is in bytes, hence the doubling. SQLITE_TRANSIENT makes SQLite copy the text,
        // which lets callers pass a temporary such as fold(text).
        check(sqlite3_bind_text16(m_statement, i, value.utf16(), int(value.size() * 2), SQLITE_TRANSIENT));
        return *this;
    }
    // True while there is a row.
    bool next()
    {
        const int code = sqlite3_step(m_statement);
        if (code == SQLITE_ROW)
            return true;
        check(code);
        return false;
    }
    void run()
    {
        while (next()) {
        }
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    double real(int column) const { return sqlite3_column_double(m_statement, column); }
    QString text(int column) const { return columnText(m_statement, column); }

private:
    sqlite3_stmt *m_statement;
};

} // namespace

SearchIndex::SearchIndex(QString path) : m_path(std::move(path))
{
    open();
}

SearchIndex::~SearchIndex()
{
    close();
}

void SearchIndex::close()
{
    // Statements go first: sqlite3_close_v2() keeps a connection alive, and its file open, while
    // any of its statements remain. Everything is emptied afterwards, so a second close() does
    // nothing.
    for (sqlite3_stmt *statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void SearchIndex::exec(const char *sql)
{
    check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

sqlite3_stmt *SearchIndex::prepare(const char *sql)
{
    const QByteArray key(sql);
    // The key compares by content, so equal SQL from different places shares one statement. An
    // unknown key yields a null pointer and falls through to preparing.
    if (sqlite3_stmt *cached = m_statements.value(key))
        return cached;
    sqlite3_stmt *statement = nullptr;
    check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    m_statements.insert(key, statement);
    return statement;
}

// True means the tables are ready, false that the file should be replaced. Other failures, such as
// a locked file, are thrown so that the caller can keep the file.
bool SearchIndex::createSchema()
{
    try {
        exec("PRAGMA journal_mode=WAL");
        // A cache: losing the last transactions to a power cut only means fetching them again.
        exec("PRAGMA synchronous=NORMAL");
        Use version(prepare("PRAGMA user_version"));
        // SQLite reports 0 for a new file, which is the only case that goes on to create the
        // tables.
        const qint64 found = version.next() ? version.integer(0) : 0;
        if (found == schemaVersion)
            return true;
        if (found != 0)
            return false; // another layout: start afresh rather than guess
        // Tables and version number are committed together, so an interrupted run leaves 0 and no
        // tables rather than a half-made layout that passes for finished.
        exec("BEGIN IMMEDIATE");
        exec("CREATE TABLE recordings(num INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE)");
        exec("CREATE TABLE entries(key INTEGER PRIMARY KEY, start REAL NOT NULL, text TEXT NOT NULL)");
        // Contentless: the texts live once, in `entries`. Only which entries hold a word is
        // needed, so no positions or sizes are kept (detail=none, columnsize=0). The folded
        // text goes in, so the tokenizer's own folding has nothing left to do; marks stay
        // inside words as they do for the highlighter.
        exec("CREATE VIRTUAL TABLE terms USING fts5(body, content='', detail=none, columnsize=0, "
             "tokenize=\"unicode61 remove_diacritics 0 categories 'L* N* Co Mn'\")");
        exec("PRAGMA user_version=1");
        exec("COMMIT");
        return true;
    } catch (const SqlError &error) {
        // The failure may have come before BEGIN, when there is nothing to roll back, so the
        // result is ignored.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        if (isDamage(error.code))
            return false;
        throw;
    }
}

void SearchIndex::open()
{
    // The data folder is the user's alone (the index holds every transcript's words).
    makePrivateFolders(QFileInfo(m_path).absolutePath());
    const QByteArray file = QFile::encodeName(m_path);
    // Opening hardly touches the content. A file that is not a database shows itself at the first
    // statements in createSchema().
    bool usable =
        sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    if (usable) {
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, 2000);
        try {
            usable = createSchema();
        } catch (const SqlError &) {
            // Busy or out of memory: the file may be fine, so it stays; this run does without.
            close();
            m_inMemory = true;
            sqlite3_open(":memory:", &m_db);
            createSchema();
            return;
        }
    }
    // Reached with false both when the open failed and when createSchema() turned the file down. A
    // failed open can still leave a handle in m_db, which rebuild() closes.
    if (!usable)
        rebuild();
}

void SearchIndex::rebuild()
{
    // The handle and its statements must be gone before the file is moved, or SQLite would go on
    // using the old one.
    close();
    ++m_rebuilds;
    // Kept beside the fresh file for whoever wants to look at it; one at a time.
    const QString aside = m_path + QStringLiteral(".broken");
    // QFile::rename() does not overwrite, so the previous copy has to make way first.
    QFile::remove(aside);
    if (!QFile::rename(m_path, aside))
        QFile::remove(m_path);
    // These belong to the old database. A log left behind could be taken for the new file's own.
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));

    const QByteArray file = QFile::encodeName(m_path);
    // Once the index has gone to memory it stays there for the rest of the run.
    if (!m_inMemory &&
        sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, 2000);
        try {
            if (createSchema())
                return;
        } catch (const SqlError &) {
        }
    }
    close();
    m_inMemory = true;
    sqlite3_open(":memory:", &m_db);
    try {
        createSchema();
    } catch (const SqlError &) {
    }
}

// `work` may run twice, so it has to read stored state inside itself, not bring it along. The
// second run meets an empty index and writes only this change. If that is damaged too, the index
// is rebuilt again and the change is dropped without an exception.
template <typename Work>
void SearchIndex::write(Work work)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            exec("BEGIN IMMEDIATE");
            work();
            exec("COMMIT");
            return;
        } catch (const SqlError &error) {
            // The Use objects inside `work` were destroyed while the exception unwound, so no
            // statement is still running when the transaction is rolled back or rebuild()
            // finalizes the cache.
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (!isDamage(error.code))
                return; // a full disk, say: this change is missing until the next one
            rebuild();
        }
    }
}

// Same two attempts as write(), without a transaction. After a rebuild the second attempt usually
// finds nothing, so a damaged file shows up as an empty result rather than an error.
template <typename Work>
auto SearchIndex::read(Work work, decltype(work()) fallback) -> decltype(work())
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            return work();
        } catch (const SqlError &error) {
            if (!isDamage(error.code))
                return fallback;
            rebuild();
        }
    }
    return fallback;
}

// Returns -1 for an unknown id when `create` is false. SQLite hands out numbers from 1 up, so -1
// cannot be mistaken for one.
qint64 SearchIndex::recordingNumber(const QString &recordingID, bool create)
{
    {
        Use find(prepare("SELECT num FROM recordings WHERE id = ?1"));
        find.bind(1, recordingID);
        if (find.next())
            return find.integer(0);
    }
    if (!create)
        return -1;
    Use insert(prepare("INSERT INTO recordings(id) VALUES (?1)"));
    insert.bind(1, recordingID).run();
    // Valid because run() has just finished the insert on this same connection.
    return sqlite3_last_insert_rowid(m_db);
}

// Copies the rows out, so the SELECT is over before callers start changing the same range.
QHash<qint64, QString> SearchIndex::storedEntries(qint64 first, qint64 last)
{
    QHash<qint64, QString> stored;
    Use select(prepare("SELECT key, text FROM entries WHERE key BETWEEN ?1 AND ?2"));
    select.bind(1, first).bind(2, last);
    while (select.next())
        stored.insert(select.integer(0), select.text(1));
    return stored;
}

// `old` is the text now stored under this key, or null when there is none. Leaving it out for an
// existing key would make the first insert fail on the primary key.
void SearchIndex::putEntry(qint64 rowid, double start, const QString &text, const QString *old)
{
    if (old)
        dropEntry(rowid, *old);
    Use entry(prepare("INSERT INTO entries(key, start, text) VALUES (?1, ?2, ?3)"));
    entry.bind(1, rowid).bind(2, start).bind(3, text).run();
    Use term(prepare("INSERT INTO terms(rowid, body) VALUES (?1, ?2)"));
    // `entries` keeps the text as given, for display, while `terms` gets the folded form that
    // queries are folded to as well.
    term.bind(1, rowid).bind(2, fold(text)).run();
}

void SearchIndex::dropEntry(qint64 rowid, const QString &old)
{
    // A contentless table forgets a row only when told the words it was given.
    Use term(prepare("INSERT INTO terms(terms, rowid, body) VALUES ('delete', ?1, ?2)"));
    // `old` must be exactly the stored text, so that folding it yields the same words that were
    // added. Others would leave stale matches behind.
    term.bind(1, rowid).bind(2, fold(old)).run();
    Use entry(prepare("DELETE FROM entries WHERE key = ?1"));
    entry.bind(1, rowid).run();
}

void SearchIndex::putTitle(const QString &recordingID, const QString &title)
{
    const qint64 key = recordingNumber(recordingID, true) << entryBits | titleEntry;
    const QHash<qint64, QString> stored = storedEntries(key, key);
    const auto old = stored.constFind(key);
    if (old != stored.cend() && *old == title)
        return;
    // An empty title is stored as no entry at all, though the recording keeps its number.
    if (title.isEmpty()) {
        if (old != stored.cend())
            dropEntry(key, *old);
        return;
    }
    putEntry(key, 0, title, old == stored.cend() ? nullptr : &*old);
}

void SearchIndex::setTitle(const QString &recordingID, const QString &title)
{
    write([&] { putTitle(recordingID, title); });
}

void SearchIndex::setLibrary(const QHash<QString, QString> &titles)
{
    write([&] {
        // An empty `titles` therefore clears the whole index. Dropping and adding share one
        // transaction, so a failure cannot leave only half of it done.
        dropAllBut(QSet<QString>(titles.keyBegin(), titles.keyEnd()));
        for (auto t = titles.cbegin(); t != titles.cend(); ++t)
            putTitle(t.key(), t.value());
    });
}

void SearchIndex::setTranscript(const QString &recordingID, const QList<IndexedSegment> &segments,
                                const std::optional<QString> &summary)
{
    write([&] {
        const qint64 base = recordingNumber(recordingID, true) << entryBits;
        // Starts at the summary, which keeps the title out of the leftovers dropped at the end.
        QHash<qint64, QString> stored = storedEntries(base | summaryEntry, base | entryMask);
        // Only what differs is rewritten: the model hands over the whole transcript again
        // for a renamed speaker or a new summary.
        auto place = [&](qint64 key, double start, const QString &text) {
            const auto old = stored.constFind(key);
            if (old != stored.cend()) {
                // Copied because erase() invalidates `old`. Taking the entry out of `stored` marks
                // it as still wanted.
                const QString oldText = *old;
                stored.erase(old);
                if (oldText == text) {
                    // The words are unchanged, so `terms` is left alone. The condition on `start`
                    // avoids a write when the time is the same too.
                    Use update(prepare("UPDATE entries SET start = ?2 WHERE key = ?1 AND start <> ?2"));
                    update.bind(1, key).bind(2, start).run();
                    return;
                }
                putEntry(key, start, text, &oldText);
                return;
            }
            putEntry(key, start, text, nullptr);
        };
        // Without a summary, or with an empty one, the stored summary stays in `stored` and is
        // dropped below.
        if (summary && !summary->isEmpty())
            place(base | summaryEntry, 0, *summary);
        // At the limit the last segment has i = 1048573 and entry 1048575, which is entryMask. One
        // more would spill into the next recording's keys. Empty segments are skipped but still
        // use up their place: for "a", "", "b" the entries are 2 and 4, and 4 - 2 gives back index
        // 2.
        const qsizetype count = std::min<qsizetype>(segments.size(), maxSegments);
        for (qsizetype i = 0; i < count; ++i)
            if (!segments[i].text.isEmpty())
                place(base | (firstSegmentEntry + i), segments[i].start, segments[i].text);
        for (auto left = stored.cbegin(); left != stored.cend(); ++left)
            dropEntry(left.key(), left.value());
    });
}

// Entries must go with the row, because SQLite can give the number to a later recording, which
// would then inherit them.
void SearchIndex::removeNumber(qint64 number)
{
    const qint64 base = number << entryBits;
    const QHash<qint64, QString> stored = storedEntries(base, base | entryMask);
    for (auto entry = stored.cbegin(); entry != stored.cend(); ++entry)
        dropEntry(entry.key(), entry.value());
    Use drop(prepare("DELETE FROM recordings WHERE num = ?1"));
    drop.bind(1, number).run();
}

void SearchIndex::remove(const QString &recordingID)
{
    write([&] {
        const qint64 number = recordingNumber(recordingID, false);
        if (number >= 0)
            removeNumber(number);
    });
}

void SearchIndex::dropAllBut(const QSet<QString> &ids)
{
    // Collected first, since deleting from `recordings` while the SELECT walks it leaves open
    // which rows it still returns.
    QList<qint64> gone;
    {
        Use all(prepare("SELECT num, id FROM recordings"));
        while (all.next())
            if (!ids.contains(all.text(1)))
                gone.append(all.integer(0));
    }
    for (qint64 number : std::as_const(gone))
        removeNumber(number);
}

void SearchIndex::retain(const QSet<QString> &ids)
{
    write([&] { dropAllBut(ids); });
}

QStringList SearchIndex::entries(const QString &recordingID)
{
    return read(
        [&] {
            QStringList texts;
            const qint64 number = recordingNumber(recordingID, false);
            if (number < 0)
                return texts;
            // Key order gives title, summary, then segments by place.
            Use select(prepare("SELECT text FROM entries WHERE key BETWEEN ?1 AND ?2 ORDER BY key"));
            select.bind(1, number << entryBits).bind(2, number << entryBits | entryMask);
            while (select.next())
                texts.append(select.text(0));
            return texts;
        },
        QStringList());
}

QList<SearchHit> SearchIndex::search(const SearchQuery &query)
{
    if (query.isEmpty())
        return {};
    return read(
        [&] {
            // The entry to show per recording: the first segment, else the summary, else the title.
            auto better = [](qint64 entry, qint64 than) {
                if (than < 0)
                    return true;
                const bool segment = entry >= firstSegmentEntry;
                const bool thanSegment = than >= firstSegmentEntry;
                if (segment != thanSegment)
                    return segment;
                // Among segments the earlier wins. Otherwise the summary (1) beats the title (0).
                return segment ? entry < than : entry > than;
            };
            struct Found
            {
                quint32 terms = 0;    // bit i: term i occurs in the recording
                qint64 anyEntry = -1; // best entry holding some term
                qint64 allEntry = -1; // best entry holding every term
            };
            QHash<qint64, Found> found;
            const QStringList terms = query.terms().mid(0, 32);
            // Two terms give (1 << 2) - 1 = 3. Shifting a 32-bit value by 32 is undefined, hence
            // the separate case.
            const quint32 everyTerm = terms.size() == 32 ? ~quint32(0) : (quint32(1) << terms.size()) - 1;

            auto scan = [&](const QString &expression, auto onRow) {
                Use match(prepare("SELECT rowid FROM terms WHERE terms MATCH ?1"));
                match.bind(1, expression);
                while (match.next()) {
                    const qint64 rowid = match.integer(0);
                    // Key 3145735 splits into recording 3 and entry 7, which is segment 5. The
                    // reference is used at once because a later insertion may move the hash's
                    // contents.
                    onRow(found[rowid >> entryBits], rowid & entryMask);
                }
            };
            // One scan per term lets words from different entries add up. With term 0 in the title
            // and term 1 in segment 5, `terms` becomes 1 | 2 = 3 and the recording counts, though
            // no single entry holds both.
            for (qsizetype i = 0; i < terms.size(); ++i) {
                const quint32 bit = quint32(1) << i;
                scan(SearchQuery::matchExpression({terms[i]}), [&](Found &f, qint64 entry) {
                    f.terms |= bit;
                    if (better(entry, f.anyEntry))
                        f.anyEntry = entry;
                });
            }
            // Finds entries that hold all terms by themselves. With a single term anyEntry already
            // is that entry.
            if (terms.size() > 1) {
                scan(SearchQuery::matchExpression(terms), [&](Found &f, qint64 entry) {
                    if (better(entry, f.allEntry))
                        f.allEntry = entry;
                });
            }

            QList<SearchHit> hits;
            for (auto f = found.cbegin(); f != found.cend(); ++f) {
                if (f->terms != everyTerm)
                    continue;
                // A title or summary with all the words thus goes before a segment with only some
                // of them.
                const qint64 shown = f->allEntry >= 0 ? f->allEntry : f->anyEntry;
                SearchHit hit;
                {
                    Use nameRow(prepare("SELECT id FROM recordings WHERE num = ?1"));
                    nameRow.bind(1, f.key());
                    if (!nameRow.next())
                        continue;
                    hit.recordingID = nameRow.text(0);
                }
                {
                    Use entryRow(prepare("SELECT start, text FROM entries WHERE key = ?1"));
                    entryRow.bind(1, f.key() << entryBits | shown);
                    if (entryRow.next()) {
                        hit.start = entryRow.real(0);
                        hit.text = entryRow.text(1);
                    }
                }
                if (shown == titleEntry) {
                    hit.kind = SearchHit::Title;
                    hit.start = 0;
                } else if (shown == summaryEntry) {
                    hit.kind = SearchHit::Summary;
                    hit.start = 0;
                } else {
                    hit.kind = SearchHit::Segment;
                    hit.segment = int(shown - firstSegmentEntry);
                }
                hits.append(hit);
            }
            return hits;
        },
        QList<SearchHit>());
}

} // namespace kalvoro::search
