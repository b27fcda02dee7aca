#pragma once

#include "server/Reachability.h"
#include "tasks/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <coroutine>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace kalvoro {

// One download of a release archive, streamed to a file as it arrives. Awaiting it gives
// the file's path once the body is complete, or throws: UpdateError::server for an HTTP
// status other than 200, UpdateError::corrupted as soon as the body grows past
// expectedSize, UpdateError::offline for a transport failure or a cancellation,
// UpdateError::failed with the system's description as soon as the file cannot be created
// or written (a full disk is not a network problem). It completes exactly once; a failed
// download leaves no file behind. Lives in the thread of the network access manager.
class Downloader : public QObject
{
    Q_OBJECT
public:
    using Progress = std::function<void(double)>;

    // Starts at once.
    Downloader(QNetworkAccessManager *network, const QUrl &address, QString file, qint64 expectedSize,
               Progress progress, CancelToken token, ReachabilityProbe reachability = {});
    ~Downloader() override;

    class Awaiter
    {
    public:
        explicit Awaiter(Downloader *d) : m_d(d) {}
        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> continuation);
        QString await_resume() const;

    private:
        Downloader *m_d;
    };
    Awaiter operator co_await() { return Awaiter(this); }

    // Text of the offline error a cancellation ends with.
    static QString cancelledText();

private:
    struct Outcome
    {
        QString file;
        std::exception_ptr error;
    };

    void onReadyRead();
    void onFinished();
    bool take(QByteArrayView data);
    void fail(std::exception_ptr error);
    void complete(Outcome outcome);

    QPointer<QNetworkReply> m_reply;
    QString m_path;
    // Written unbuffered, so the first write the disk refuses ends the download.
    int m_fd = -1;
    bool m_created = false;
    qint64 m_expectedSize;
    qint64 m_written = 0;
    Progress m_progress;
    CancelToken m_token;
    ReachabilityProbe m_reachability;
    bool m_cancelled = false;

    // The one-shot completion: whoever sets m_outcome first resumes the waiting caller.
    std::mutex m_lock;
    std::optional<Outcome> m_outcome;
    std::coroutine_handle<> m_continuation;
};

} // namespace kalvoro
