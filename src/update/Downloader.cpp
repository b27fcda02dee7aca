/*
 * Streams an HTTP body into a newly created file and hands the result to one awaiting coroutine.
 * The constructor opens the file and starts the request; reply signals then push chunks through
 * take, and onFinished decides how the transfer ended. Every ending, good or bad, goes through
 * complete, which records the first outcome and wakes the waiter. The outcome and the coroutine
 * handle are shared under m_lock, so the download may end before or after it is awaited.
 */
#include "Downloader.h"

#include "UpdateError.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {
// Kept small so a slow disk throttles the transfer instead of filling memory.
constexpr qint64 readBufferSize = 1 << 20;
// No byte for this long ends the transfer.
constexpr int idleTimeoutMs = 60'000;

std::exception_ptr fileFailure(int error)
{
    return std::make_exception_ptr(UpdateError::failed(QString::fromLocal8Bit(std::strerror(error))));
}

// 0 when everything was written, else the system's error.
int writeAll(int fd, QByteArrayView data)
{
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        // write may accept fewer bytes than offered: with 10 left and 4 taken, next moves on by 4
        // and the loop retries the remaining 6.
        const ssize_t n = ::write(fd, next, size_t(left));
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        next += n;
        left -= n;
    }
    return 0;
}
} // namespace

QString Downloader::cancelledText()
{
    return u"загрузка отменена"_s;
}

Downloader::Downloader(QNetworkAccessManager *network, const QUrl &address, QString file, qint64 expectedSize,
                       Progress progress, CancelToken token, ReachabilityProbe reachability)
    : m_path(std::move(file)), m_expectedSize(expectedSize), m_progress(std::move(progress)), m_token(std::move(token)),
      m_reachability(std::move(reachability))
{
    // O_EXCL refuses an existing path, which is what lets m_created mean that the file belongs to
    // this download and may be unlinked.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        // No reply exists yet and nobody is waiting; the outcome is stored and a later co_await
        // throws it at once.
        fail(fileFailure(errno));
        return;
    }
    m_created = true;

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
        // Set before abort, because abort emits finished and onFinished uses this flag to tell a
        // user's cancellation from a timeout.
        m_cancelled = true;
        if (m_reply)
            m_reply->abort();
    });
    // Covers a token that was cancelled before the download was set up.
    if (m_token.isCancelled()) {
        m_cancelled = true;
        m_reply->abort();
    }
}

Downloader::~Downloader()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_reply) {
        // Disconnected first, so the finished signal that abort emits cannot call into an object
        // being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool Downloader::take(QByteArrayView data)
{
    if (data.isEmpty())
        return true;
    // Written as a subtraction so that adding sizes cannot overflow. With 100 bytes expected and
    // 90 written, a chunk of 10 passes and one of 11 ends the download.
    if (data.size() > m_expectedSize - m_written) {
        // More than the manifest announced: no need to read the rest.
        fail(std::make_exception_ptr(UpdateError::corrupted()));
        return false;
    }
    if (const int error = writeAll(m_fd, data)) {
        fail(fileFailure(error));
        return false;
    }
    m_written += data.size();

    // A missing Content-Length converts to 0, and the expected size is used instead: 50 bytes of
    // an expected 200 report 0.25. The cap at 1.0 matters when the server announces less than it
    // sends.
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
    // The result can be ignored: on failure take has already recorded the outcome, and later
    // signals return early.
    take(m_reply->readAll());
}

// The order of the checks matters. A cancellation also shows up as a network error, so it is
// tested first; Qt reports statuses such as 404 as errors too, so the status is tested before the
// error to keep its number. A reply with neither an error nor a status was not HTTP.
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
        // Not cancelled by the user: the transfer timeout aborted it.
        const auto code =
            m_reply->error() == QNetworkReply::OperationCanceledError ? QNetworkReply::TimeoutError : m_reply->error();
        fail(std::make_exception_ptr(UpdateError::offline(code, ask(m_reachability))));
        return;
    }
    if (!status.isValid()) {
        fail(std::make_exception_ptr(UpdateError::server(0)));
        return;
    }
    // Drains what is still buffered when the reply finishes. A body shorter than expected is not
    // refused here; Updater::verify compares the file's size later.
    if (!take(m_reply->readAll()))
        return;
    // The descriptor is cleared before the result is examined, so neither fail nor the destructor
    // closes it twice. close can still report a delayed write error, which counts as a failed
    // download.
    const int closed = ::close(std::exchange(m_fd, -1));
    if (closed != 0) {
        fail(fileFailure(errno));
        return;
    }
    complete({m_path, nullptr});
}

// Stops the transfer, removes the partial file and completes with the error. Disconnecting before
// abort keeps onFinished from running again inside this call.
void Downloader::fail(std::exception_ptr error)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    // Only a file this download created; the path may belong to someone else otherwise.
    if (m_created)
        ::unlink(QFile::encodeName(m_path).constData());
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
        // The handle is taken out under the lock but resumed after it is released, since the
        // resumed coroutine locks m_lock again in await_resume. Using this as the context drops
        // the queued call if the downloader is destroyed first.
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
    // The outcome may have arrived since await_ready. Returning false continues the coroutine at
    // once; storing the handle now would leave it waiting for a completion that has already
    // happened.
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
