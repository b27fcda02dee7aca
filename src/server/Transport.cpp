#include "Transport.h"

#include "ReplyActivity.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace kalvoro::api {

QByteArray headerValue(const HeaderFields &fields, QByteArrayView name)
{
    for (const auto &[n, v] : fields)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    headers.removeIf([&](const auto &field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

std::unique_ptr<QIODevice> BytesBody::open()
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(m_bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

BodyTooLargeError::BodyTooLargeError(qint64 limit)
    : TechnicalError(QStringLiteral("The response body is longer than %1 bytes").arg(limit)), m_limit(limit)
{}

namespace {

constexpr const char *timedOutProperty = "kalvoroTimedOut";

// QNetworkReply has no error code of its own for a transfer that takes too long, so a
// single-shot timer of ours aborts it and marks it; the abort then reads as TimeoutError.
QTimer *armTimeout(QNetworkReply *reply, std::chrono::milliseconds timeout)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeout);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(timedOutProperty, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start();
    return timer;
}

// Idle: every sign of progress starts the wait again. The whole request's deadline is a
// plain armTimeout that nothing restarts.
void armIdleTimeout(QNetworkReply *reply, std::chrono::milliseconds timeout)
{
    QTimer *timer = armTimeout(reply, timeout);
    const auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
}

TransportError transportError(QNetworkReply *reply, QList<QSslError> sslErrors)
{
    if (reply->property(timedOutProperty).toBool())
        return TransportError(QNetworkReply::TimeoutError, QStringLiteral("Network operation timed out"));
    return TransportError(reply->error(), reply->errorString(), std::move(sslErrors));
}

} // namespace

QUrl requestURL(const QUrl &baseURL, const HttpRequest &request)
{
    QByteArray path = baseURL.path(QUrl::FullyEncoded).toUtf8();
    while (path.endsWith('/'))
        path.chop(1);
    path += request.path;
    QUrl url = baseURL;
    url.setPath(QString::fromLatin1(path), QUrl::StrictMode);
    if (request.query.isEmpty())
        url.setQuery(QString());
    else
        url.setQuery(QString::fromLatin1(request.query), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

QCoro::Task<HttpResponse> sendOverNetwork(QNetworkAccessManager *network, HttpRequest request,
                                          std::shared_ptr<RequestBody> body, QUrl baseURL, TransportOptions options)
{
    QNetworkRequest qRequest(requestURL(baseURL, request));
    // The bearer token must never follow a redirect to another origin.
    qRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        qRequest.setRawHeader(name, value);

    std::unique_ptr<QIODevice> device;
    if (body) {
        device = body->open();
        if (const auto length = body->length())
            qRequest.setHeader(QNetworkRequest::ContentLengthHeader, *length);
    } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        // Without it a server cannot tell an empty body from one still to come.
        qRequest.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    }
    QNetworkReply *reply = network->sendCustomRequest(qRequest, request.method, device.get());
    if (device)
        device.release()->setParent(reply);
    auto responseBody = std::make_shared<ResponseBody>(reply);

    auto sslErrors = std::make_shared<QList<QSslError>>();
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [sslErrors](const QList<QSslError> &errors) { *sslErrors += errors; });
    armIdleTimeout(reply, options.idleTimeout);
    std::chrono::milliseconds deadline = options.totalTimeout;
    if (body && options.minimumUploadRate > 0)
        if (const auto length = body->length())
            deadline += std::chrono::milliseconds(*length * 1000 / options.minimumUploadRate);
    armTimeout(reply, deadline);

    const QPointer<QNetworkReply> alive = reply;
    const auto statusOf = [reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); };
    while (alive && !reply->isFinished() && !statusOf().isValid()) {
        ReplyActivity activity(reply);
        co_await activity;
    }
    if (!alive) // the network manager went away with its replies
        throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("The request was dropped"));

    // Once the head is in, the answer counts; a transfer that breaks off later fails
    // whoever collects the body.
    const QVariant status = statusOf();
    if (!status.isValid()) {
        if (body)
            if (const auto readError = body->readError())
                std::rethrow_exception(readError);
        throw transportError(reply, *sslErrors);
    }

    HttpResponse response;
    response.status = status.toInt();
    for (const auto &pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    response.body = std::move(responseBody);
    co_return response;
}

ResponseBody::ResponseBody(QNetworkReply *reply) : m_reply(reply) {}

ResponseBody::~ResponseBody()
{
    if (!m_reply)
        return;
    // Deleting a reply that is still running stops its transfer.
    m_reply->deleteLater();
}

QCoro::Task<QByteArray> ResponseBody::collect(qint64 limit)
{
    QPointer<QNetworkReply> reply = m_reply;
    QByteArray out;
    while (reply) {
        if (const qint64 available = reply->bytesAvailable(); available > 0) {
            out += reply->read(std::min(available, limit + 1 - out.size()));
            if (out.size() > limit) {
                reply->abort();
                throw BodyTooLargeError(limit);
            }
            continue;
        }
        if (reply->isFinished())
            break;
        ReplyActivity activity(reply);
        co_await activity;
    }
    if (!reply)
        throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("The response was dropped"));
    if (reply->error() != QNetworkReply::NoError && !isHttpStatusError(reply->error()))
        throw transportError(reply, {});
    co_return out;
}

} // namespace kalvoro::api
