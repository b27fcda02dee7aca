/*
 * Opens the database file, creates its tables and turns SQLite failures into DatabaseError. A
 * Statement is bound, stepped and read column by column, and can be reset for another round. It
 * borrows the handle that Database owns, so it must be destroyed before the Database. A
 * Transaction sends plain SQL over that same connection and so covers what statements on it do
 * until commit() or destruction.
 */
#include "Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdint>
#include <string>

using namespace Qt::StringLiterals;

namespace kalvoro::devserver {

namespace {

// Dates are milliseconds since the epoch; JSON columns hold the wire form of their lists.
constexpr const char *schema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id TEXT PRIMARY KEY,
  telegram_id INTEGER NOT NULL,
  username TEXT,
  display_name TEXT NOT NULL,
  status TEXT NOT NULL,
  is_admin INTEGER NOT NULL DEFAULT 0,
  limit_seconds INTEGER NOT NULL,
  used_seconds INTEGER NOT NULL DEFAULT 0,
  period_start INTEGER NOT NULL,
  keyterms TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS logins(
  token TEXT PRIMARY KEY,
  expires_at INTEGER NOT NULL,
  user_id TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  access TEXT PRIMARY KEY,
  refresh TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL,
  access_expires_at INTEGER NOT NULL,
  refresh_expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS transcripts(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  user_id TEXT NOT NULL,
  title TEXT NOT NULL,
  status TEXT NOT NULL,
  error TEXT,
  started_at INTEGER NOT NULL,
  duration REAL,
  language TEXT,
  created_at INTEGER NOT NULL,
  client_recording_id TEXT NOT NULL,
  speakers TEXT NOT NULL DEFAULT '[]',
  segments TEXT NOT NULL DEFAULT '[]',
  status_since INTEGER NOT NULL,
  folder TEXT,
  tracks TEXT NOT NULL DEFAULT '[]',
  analysis TEXT,
  summary_status TEXT NOT NULL DEFAULT 'none',
  summary_since INTEGER,
  summary_text TEXT,
  summary_model TEXT,
  summary_generated_at INTEGER,
  summary_error TEXT);
CREATE INDEX IF NOT EXISTS transcripts_by_user ON transcripts(user_id, seq);
CREATE INDEX IF NOT EXISTS transcripts_by_status ON transcripts(status);
CREATE INDEX IF NOT EXISTS transcripts_by_summary ON transcripts(summary_status, summary_since);
)sql";

// Call it right after the failing call, because sqlite3_errmsg describes the latest call on the
// connection.
[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    throw DatabaseError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// The value of SQLITE_TRANSIENT, which makes SQLite copy the text during the bind.
const auto transient = reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));

} // namespace

Statement::Statement(sqlite3 *db, const char *sql) : m_db(db)
{
    if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

// Parameters count from 1. An absent value has to come as nullptr, since an empty string takes the
// text branch.
Statement &Statement::bind(int index, const SqlValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(m_statement, index);
    } else if (const auto *i = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(m_statement, index, *i);
    } else if (const auto *d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_statement, index, *d);
    } else {
        // utf8 is gone at the end of this branch, before step() runs, so SQLite needs its own
        // copy.
        const QByteArray utf8 = std::get<QString>(value).toUtf8();
        rc = sqlite3_bind_text(m_statement, index, utf8.constData(), static_cast<int>(utf8.size()), transient);
    }
    if (rc != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, "step");
}

void Statement::reset()
{
    // A reset alone keeps the old bindings; once cleared, a parameter that is not bound again
    // reads as NULL.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QString Statement::text(int column) const
{
    // Fetching the text may convert the value to UTF-8, so the length is asked for afterwards. A
    // NULL column gives a null pointer and length 0, hence a null QString.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

Database::Database(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw DatabaseError("cannot create the folder " + folder.toStdString());
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle to close, and the message belongs to it, so it is
        // copied first.
        const std::string message = "cannot open " + path.toStdString() + ": " + sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        throw DatabaseError(message);
    }
    sqlite3_busy_timeout(m_db, 10'000);
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    // IF NOT EXISTS leaves existing tables untouched: a column added to the schema does not reach
    // an old file.
    exec(schema);
}

Database::~Database()
{
    sqlite3_close(m_db);
}

void Database::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw DatabaseError(text);
    }
}

int Database::changes() const
{
    return sqlite3_changes(m_db);
}

Database::Transaction::Transaction(Database &db) : m_db(db)
{
    // Taking the write lock at once avoids a failure halfway, when a reader would have to become a
    // writer. SQLite refuses a BEGIN inside a transaction, so these do not nest.
    m_db.exec("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction()
{
    if (!m_done) {
        // An exception leaving a destructor would end the program.
        try {
            m_db.exec("ROLLBACK");
        } catch (const DatabaseError &) {
            // Nothing was left open to roll back.
        }
    }
}

void Database::Transaction::commit()
{
    // If COMMIT throws, m_done stays false and the destructor rolls back.
    m_db.exec("COMMIT");
    m_done = true;
}

} // namespace kalvoro::devserver
