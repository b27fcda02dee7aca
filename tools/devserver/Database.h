#pragma once

// A thin layer over one SQLite connection: prepared statements with bound values and
// immediate transactions. Every process and thread opens its own connection; WAL and a
// busy timeout let the server and the operator commands share one file.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace kalvoro::devserver {

class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::nullptr_t, qint64, double, QString>;

inline SqlValue sqlValue(std::nullptr_t)
{
    return nullptr;
}
inline SqlValue sqlValue(int v)
{
    return qint64(v);
}
inline SqlValue sqlValue(qint64 v)
{
    return v;
}
inline SqlValue sqlValue(double v)
{
    return v;
}
inline SqlValue sqlValue(const QString &v)
{
    return v;
}
template <class T>
SqlValue sqlValue(const std::optional<T> &v)
{
    return v ? sqlValue(*v) : SqlValue(nullptr);
}

class Statement
{
public:
    Statement(sqlite3 *db, const char *sql);
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const SqlValue &value);
    // Binds every value from the first parameter on.
    template <class... V>
    Statement &bindAll(const V &...values)
    {
        int index = 0;
        (bind(++index, sqlValue(values)), ...);
        return *this;
    }
    // True while a row is available.
    bool step();
    void reset();

    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

class Database
{
public:
    // Creates the file and the tables when missing. Throws DatabaseError.
    explicit Database(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void exec(const char *sql);
    Statement prepare(const char *sql) { return Statement(m_db, sql); }
    // Runs a statement with the values and no result rows; returns the rows changed.
    template <class... V>
    int run(const char *sql, const V &...values)
    {
        Statement statement(m_db, sql);
        statement.bindAll(values...);
        statement.step();
        return changes();
    }
    int changes() const;

    // BEGIN IMMEDIATE on construction; rolled back unless committed.
    class Transaction
    {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;
        void commit();

    private:
        Database &m_db;
        bool m_done = false;
    };

private:
    sqlite3 *m_db = nullptr;
};

} // namespace kalvoro::devserver
