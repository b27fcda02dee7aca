#pragma once

// The HTTP layer under the service client: requests as the middlewares see them, request
// bodies that can be produced (again), and response bodies read as they arrive.

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "Errors.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkReply;

namespace kalvoro::api {

using HeaderFields = QList<std::pair<QByteArray, QByteArray>>;

// First value of a header field, matched case-insensitively; empty when absent.
QByteArray headerValue(const HeaderFields &fields, QByteArrayView name);

struct HttpRequest
{
    QByteArray method;
    QByteArray path;  // percent-encoded, starts with "/", appended to the base URL's path
    QByteArray query; // percent-encoded, without "?"; empty when there is none
    HeaderFields headers;

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
    // Replaces every field of that name.
    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray target() const { return query.isEmpty() ? path : path + '?' + query; }
};

class RequestBody
{
public:
    virtual ~RequestBody() = default;

    // A fresh device that produces the body from its start. Throws when it cannot (for a
    // file body: the file error).
    virtual std::unique_ptr<QIODevice> open() = 0;
    // Whether open() may be called more than once.
    virtual bool isReplayable() const = 0;
    virtual std::optional<qint64> length() const = 0;
    // An error met while the last device was read (a track file that could not be read);
    // it is the request's failure rather than whatever the transport made of it.
    virtual std::exception_ptr readError() const { return {}; }
};

class BytesBody final : public RequestBody
{
public:
    explicit BytesBody(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    const QByteArray &bytes() const { return m_bytes; }
    std::unique_ptr<QIODevice> open() override;
    bool isReplayable() const override { return true; }
    std::optional<qint64> length() const override { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// The body of one response, unread until someone collects it. Dropping it stops the
// transfer.
class ResponseBody
{
public:
    explicit ResponseBody(QNetworkReply *reply);
    ~ResponseBody();
    ResponseBody(const ResponseBody &) = delete;
    ResponseBody &operator=(const ResponseBody &) = delete;

    // The whole body, at most `limit` bytes: a longer one throws BodyTooLargeError, a
    // transfer that breaks off throws TransportError. Once only.
    QCoro::Task<QByteArray> collect(qint64 limit);

private:
    QPointer<QNetworkReply> m_reply;
};

class BodyTooLargeError : public TechnicalError
{
public:
    explicit BodyTooLargeError(qint64 limit);
    qint64 limit() const { return m_limit; }

private:
    qint64 m_limit;
};

struct HttpResponse
{
    int status = 0;
    HeaderFields headers;
    std::shared_ptr<ResponseBody> body;

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
};

using Next = std::function<QCoro::Task<HttpResponse>(HttpRequest, std::shared_ptr<RequestBody>, QUrl)>;

// A request interceptor. It may change the request and call `next` any number of times.
class Middleware
{
public:
    virtual ~Middleware() = default;
    virtual QCoro::Task<HttpResponse> intercept(HttpRequest request, std::shared_ptr<RequestBody> body, QUrl baseURL,
                                                QString operationID, Next next) = 0;
};

} // namespace kalvoro::api
