#pragma once

// Errors of the service client's plumbing. ServerError (the facade's own, with Russian
// texts) lives in ServerError.h; this file holds the technical ones.

#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QString>

#include <exception>
#include <stdexcept>
#include <system_error>

namespace kalvoro {

// An error whose text is for the details area only: it never becomes a title.
class TechnicalError : public std::runtime_error
{
public:
    explicit TechnicalError(const QString &text) : std::runtime_error(text.toStdString()) {}

    QString text() const { return QString::fromUtf8(what()); }
};

// A failure of the network layer as QNetworkReply reports it, with the TLS errors that
// led to it. Its description is Qt's own.
class TransportError : public std::runtime_error
{
public:
    TransportError(QNetworkReply::NetworkError code, const QString &description, QList<QSslError> sslErrors = {});

    QNetworkReply::NetworkError code() const { return m_code; }
    QString description() const { return QString::fromUtf8(what()); }
    const QList<QSslError> &sslErrors() const { return m_sslErrors; }

private:
    QNetworkReply::NetworkError m_code;
    QList<QSslError> m_sslErrors;
};

// Bare network codes thrown as std::system_error in this category classify exactly like
// a TransportError with the same code.
const std::error_category &networkErrorCategory();

// The status code of a reply that QNetworkReply turns into an error code of its own
// (404 becomes ContentNotFoundError, and so on): the answer arrived, nothing failed.
bool isHttpStatusError(QNetworkReply::NetworkError code);

// The full text of an error for the details area: what() of a std::exception, a fixed
// text for anything else.
QString describeError(const std::exception_ptr &error);

} // namespace kalvoro
