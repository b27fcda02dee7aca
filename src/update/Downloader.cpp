#include "Downloader.h"

#include "UpdateError.h"
#include "library/FileError.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {
// Kept small so a slow disk throttles the transfer instead of filling memory.
constexpr qint64 readBufferSize = 1 << 20;
// No byte for this long ends the transfer.
constexpr int idleTimeoutMs = 60'000;
} // namespace

QString Downloader::cancelledText()
{
    return u"загрузка отменена"_s;
}

Downloader::Downloader(QNetworkAccessManager *network, const QUrl &address, QString file, qint64 expectedSize,
                       Progress progress, CancelToken token)
    : m_file(std::move(file)), m_expectedSize(expectedSize), m_progress(std::move(progress)), m_token(std::move(token))
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(std::make_exception_ptr(FileError(m_file.errorString())));
        return;
    }

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(idleTimeoutMs);
    m_reply = network->get(request);
    m_reply->setReadBufferSize(readBufferSize);
    connect(m_reply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Downloader::onFinished);

    m_token.onCancel(this, [this] {
        m_cancelled = true;
        if (m_reply)
            m_reply->abort();
    });
    if (m_token.isCancelled()) {
        m_cancelled = true;
        m_reply->abort();
    }
}

Downloader::~Downloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool Downloader::take(QByteArrayView data)
{
    if (data.isEmpty())
        return true;
    if (data.size() > m_expectedSize - m_written) {
        // More than the manifest announced: no need to read the rest.
        fail(std::make_exception_ptr(UpdateError::corrupted()));
        return false;
    }
    if (m_file.write(data.data(), data.size()) != data.size()) {
        fail(std::make_exception_ptr(FileError(m_file.errorString())));
        return false;
    }
    m_written += data.size();

    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    const qint64 total = announced > 0 ? announced : m_expectedSize;
    if (total > 0 && m_progress)
        m_progress(std::min(double(m_written) / double(total), 1.0));
    return true;
}

void Downloader::onReadyRead()
{
    if (m_outcome)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The body of an error page is not the archive.
    if (status.isValid() && status.toInt() != 200)
        return;
    take(m_reply->readAll());
}

void Downloader::onFinished()
{
    if (m_outcome)
        return;
    if (m_cancelled) {
        fail(std::make_exception_ptr(UpdateError::offline(cancelledText())));
        return;
    }
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        fail(std::make_exception_ptr(UpdateError::server(status.toInt())));
        return;
    }
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(std::make_exception_ptr(UpdateError::offline(m_reply->errorString())));
        return;
    }
    if (!status.isValid()) {
        fail(std::make_exception_ptr(UpdateError::server(0)));
        return;
    }
    if (!take(m_reply->readAll()))
        return;
    if (!m_file.flush()) {
        fail(std::make_exception_ptr(FileError(m_file.errorString())));
        return;
    }
    m_file.close();
    complete({m_file.fileName(), nullptr});
}

void Downloader::fail(std::exception_ptr error)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    m_file.close();
    m_file.remove();
    complete({{}, std::move(error)});
}

void Downloader::complete(Outcome outcome)
{
    std::coroutine_handle<> continuation;
    {
        std::lock_guard lock(m_lock);
        if (m_outcome)
            return;
        m_outcome = std::move(outcome);
        continuation = std::exchange(m_continuation, {});
    }
    // Resume from the event loop, not from inside the reply's signal.
    if (continuation)
        QMetaObject::invokeMethod(
            this, [continuation] { continuation.resume(); }, Qt::QueuedConnection);
}

bool Downloader::Awaiter::await_ready() const
{
    std::lock_guard lock(m_d->m_lock);
    return m_d->m_outcome.has_value();
}

bool Downloader::Awaiter::await_suspend(std::coroutine_handle<> continuation)
{
    std::lock_guard lock(m_d->m_lock);
    if (m_d->m_outcome)
        return false;
    m_d->m_continuation = continuation;
    return true;
}

QString Downloader::Awaiter::await_resume() const
{
    std::lock_guard lock(m_d->m_lock);
    if (m_d->m_outcome->error)
        std::rethrow_exception(m_d->m_outcome->error);
    return m_d->m_outcome->file;
}

} // namespace kalvoro
