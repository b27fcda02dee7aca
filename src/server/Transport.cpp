#include "Transport.h"

#include "ReplyActivity.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <memory>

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
// timer of ours aborts it and leaves the reason on it; the abort then reads as TimeoutError.
void abortAsTimedOut(QNetworkReply *reply, const QString &reason)
{
    reply->setProperty(timedOutProperty, reason);
    reply->abort();
}

// Every sign of progress starts the wait again.
void armIdleTimeout(QNetworkReply *reply, std::chrono::milliseconds timeout)
{
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(timeout);
    QObject::connect(timer, &QTimer::timeout, reply,
                     [reply] { abortAsTimedOut(reply, QStringLiteral("Network operation timed out")); });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    const auto restart = [timer] { timer->start(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::downloadProgress, timer, restart);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
    timer->start();
}

// The average rate over a sliding window, sampled six times a window while a body moves:
// the request's body until it is all out, then the answer from its head to its end. Samples
// start afresh whenever nothing is expected to move, so the service's thinking time between
// the two belongs to the idle timeout alone.
void armRateFloor(QNetworkReply *reply, bool hasBody, std::optional<qint64> bodyLength, TransportOptions options)
{
    const qint64 window = options.rateWindow.count();
    if (options.minimumRate <= 0 || window <= 0)
        return;
    struct Sample
    {
        qint64 at = 0; // ms since the request started
        qint64 moved = 0;
    };
    struct State
    {
        qint64 sent = 0;
        qint64 received = 0;
        qint64 uploadTotal = -1; // unknown until the body or Qt says
        bool headIn = false;
        QElapsedTimer clock;
        std::deque<Sample> samples;
    };
    auto state = std::make_shared<State>();
    state->uploadTotal = hasBody ? bodyLength.value_or(-1) : 0;
    state->clock.start();
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [state](qint64 sent, qint64 total) {
        state->sent = sent;
        if (total > 0)
            state->uploadTotal = total;
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [state](qint64 received, qint64) { state->received = received; });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state] { state->headIn = true; });

    const auto sample = [reply, state, window, rate = options.minimumRate] {
        const bool uploading = !state->headIn && (state->uploadTotal < 0 || state->sent < state->uploadTotal);
        if (!uploading && !state->headIn) {
            state->samples.clear();
            return;
        }
        const Sample now{state->clock.elapsed(), state->sent + state->received};
        auto &samples = state->samples;
        samples.push_back(now);
        while (samples.size() >= 2 && samples[1].at <= now.at - window)
            samples.pop_front();
        const Sample first = samples.front();
        if (now.at - first.at < window)
            return;
        if ((now.moved - first.moved) * 1000 < rate * (now.at - first.at))
            abortAsTimedOut(reply, QStringLiteral("The transfer moved fewer than %1 bytes per second over %2 ms")
                                       .arg(rate)
                                       .arg(now.at - first.at));
    };
    auto *timer = new QTimer(reply);
    timer->setInterval(std::max<qint64>(window / 6, 1));
    QObject::connect(timer, &QTimer::timeout, reply, sample);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    sample();
    timer->start();
}

TransportError transportError(QNetworkReply *reply, QList<QSslError> sslErrors)
{
    if (const QVariant reason = reply->property(timedOutProperty); reason.isValid())
        return TransportError(QNetworkReply::TimeoutError, reason.toString());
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
    armRateFloor(reply, body != nullptr, body ? body->length() : std::nullopt, options);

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
