#pragma once

#include "SearchText.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace kalvoro::search {

// One transcript segment as the index keeps it.
struct IndexedSegment
{
    double start = 0; // seconds
    QString text;
    bool operator==(const IndexedSegment &) const = default;
};

// Where a recording matched: the first transcript segment that holds a match, else its
// summary, else its title, with that entry's text.
struct SearchHit
{
    enum Kind { Title, Summary, Segment };
    QString recordingID;
    Kind kind = Title;
    int segment = -1; // segment only: its index in the transcript
    double start = 0; // segment only
    QString text;
    bool operator==(const SearchHit &) const = default;
};

// Full-text index of the library's titles, transcripts and summaries in one SQLite file
// (FTS5). The file is a cache of what the service sent: whatever is wrong with it (not a
// database, damaged, unreadable) it is moved aside and started afresh, so the index never
// stops the application; what it held comes back as the model fetches transcripts again.
// Not thread-safe: one thread at a time (the search worker).
class SearchIndex
{
public:
    // Opens or creates the file. When even a fresh file cannot be made (a read-only
    // folder), the index lives in memory for this run.
    explicit SearchIndex(QString path);
    ~SearchIndex();

    SearchIndex(const SearchIndex &) = delete;
    SearchIndex &operator=(const SearchIndex &) = delete;

    const QString &path() const { return m_path; }
    // How many times the file was found broken and replaced since it was opened.
    int rebuilds() const { return m_rebuilds; }
    bool inMemory() const { return m_inMemory; }

    // Each replaces what the recording had of that kind; an unchanged entry is not touched.
    void setTitle(const QString &recordingID, const QString &title);
    void setTranscript(const QString &recordingID, const QList<IndexedSegment> &segments,
                       const std::optional<QString> &summary);
    void remove(const QString &recordingID);
    // The library's titles by recording id, in one go: recordings not among them are dropped.
    void setLibrary(const QHash<QString, QString> &titles);
    // Drops every recording not in `ids` (deleted while the application was not running).
    void retain(const QSet<QString> &ids);
    // Everything the index holds for a recording, segments in order (for tests and checks).
    QStringList entries(const QString &recordingID);

    // One hit per recording that holds every word of the query somewhere in its title,
    // transcript or summary. A segment holding all the words is preferred to one that holds
    // only some. In no particular order.
    QList<SearchHit> search(const SearchQuery &query);

    // A transcript may hold at most this many segments in the index.
    static constexpr int maxSegments = (1 << 20) - 2;

private:
    class Statement;

    void open();
    // Moves the damaged file aside and opens a fresh one.
    void rebuild();
    void close();
    bool createSchema();
    // Runs `work` in a transaction; a damaged database is rebuilt and the work tried once more.
    template <typename Work>
    void write(Work work);
    template <typename Work>
    auto read(Work work, decltype(work()) fallback) -> decltype(work());
    void exec(const char *sql);
    sqlite3_stmt *prepare(const char *sql);
    qint64 recordingNumber(const QString &recordingID, bool create);
    // The stored entries from `first` to `last` (rowids) and their texts.
    QHash<qint64, QString> storedEntries(qint64 first, qint64 last);
    void putEntry(qint64 rowid, double start, const QString &text, const QString *old);
    void dropEntry(qint64 rowid, const QString &old);
    void removeNumber(qint64 number);
    void putTitle(const QString &recordingID, const QString &title);
    void dropAllBut(const QSet<QString> &ids);

    QString m_path;
    sqlite3 *m_db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> m_statements;
    int m_rebuilds = 0;
    bool m_inMemory = false;
};

} // namespace kalvoro::search
