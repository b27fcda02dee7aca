#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kalvoro {

// The facade's own error: a closed set of cases, each with its Russian text for the user.
// Equality compares the case and its payload.
class ServerError : public std::exception
{
public:
    enum class Kind { quotaExceeded, rejected, unexpected, signedOut, notApproved };

    static ServerError quotaExceeded(const QString &message) { return {Kind::quotaExceeded, message, 0}; }
    static ServerError rejected(const QString &message) { return {Kind::rejected, message, 0}; }
    static ServerError unexpected(int statusCode) { return {Kind::unexpected, {}, statusCode}; }
    static ServerError signedOut() { return {Kind::signedOut, {}, 0}; }
    static ServerError notApproved() { return {Kind::notApproved, {}, 0}; }

    Kind kind() const { return m_kind; }
    // The payload of quotaExceeded and rejected.
    const QString &message() const { return m_message; }
    // The payload of unexpected.
    int statusCode() const { return m_statusCode; }

    QString errorDescription() const;
    const char *what() const noexcept override { return m_what.constData(); }

    bool operator==(const ServerError &other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message && m_statusCode == other.m_statusCode;
    }

private:
    ServerError(Kind kind, QString message, int statusCode);

    Kind m_kind;
    QString m_message;
    int m_statusCode;
    QByteArray m_what;
};

} // namespace kalvoro
