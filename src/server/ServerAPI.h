#pragma once

#include "ServerConnection.h"
#include "ServerError.h"
#include "WireRecords.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace kalvoro {

// startLogin's failure for any answer but 200. It is not a ServerError and has no text
// for a title: the user sees an unexpected failure with this text in the details.
class UnexpectedResponseError : public TechnicalError
{
public:
    UnexpectedResponseError(const QString &operationID, int statusCode);
    int statusCode() const { return m_statusCode; }

private:
    int m_statusCode;
};

// How much of a transcript list is taken before the service is taken for one that pages
// for ever: far beyond any real account, well within memory.
struct TranscriptListLimits
{
    int pages = 1000;
    qint64 items = 100'000;
    // The items' and cursors' text as held in memory.
    qint64 bytes = 64 * 1024 * 1024;
};

// One recording as an upload sends it: its fields and the paths of its track files.
struct UploadRequest
{
    QString title;
    QDateTime startedAt;
    QString clientRecordingId;
    std::optional<QString> language; // left out when absent or empty
    std::optional<QString> micPath;  // absent: the recording has no such track
    std::optional<QString> systemPath;
};

// The only door from the application to the service. A value: copies share the
// connection and with it the session. Methods may run concurrently from tasks on the
// connection's thread. Failures are ServerError, api::ClientError (network, content
// type, undecodable answer), the FileError of an upload's track, or BodyTooLargeError
// and TransportError while the Markdown export is read.
class ServerAPI
{
public:
    struct LoginTicket
    {
        QString token;
        QUrl botURL;
        QDateTime expiresAt;
        bool operator==(const LoginTicket &) const = default;
    };

    enum class LoginState { waiting, confirmed, expired };

    static constexpr qint64 markdownLimit = 16 * 1024 * 1024;
    static constexpr qint64 transcriptPageSize = 100;
    using ListLimits = TranscriptListLimits;

    explicit ServerAPI(std::shared_ptr<ServerConnection> connection);

    const std::shared_ptr<ServerConnection> &connection() const { return m_connection; }

    // Whether tokens are stored for this base URL; no request is made. Never fails.
    QCoro::Task<bool> isSignedIn() const;
    QCoro::Task<LoginTicket> startLogin() const;
    // On a confirmed sign-in the new pair is stored before this returns.
    QCoro::Task<LoginState> pollLogin(LoginTicket ticket) const;
    // Tells the service when tokens are stored, then forgets them locally. Never fails.
    QCoro::Task<void> logout() const;
    QCoro::Task<User> me() const;
    QCoro::Task<QList<QString>> keyterms() const;
    QCoro::Task<QList<QString>> setKeyterms(QList<QString> terms) const;
    // Every page, following the cursors, 100 items a page. A cursor that comes round again,
    // or a list beyond any of the limits, fails the call instead of running for ever.
    QCoro::Task<QList<TranscriptListItem>> transcripts(ListLimits limits = {}) const;
    QCoro::Task<Transcript> transcript(QString id) const;
    // Sends title, started_at, client_recording_id, language, mic and system (each when
    // given), the tracks streamed from their files. The track files are opened before
    // anything is sent.
    QCoro::Task<Transcript> upload(UploadRequest request) const;
    // Renames in key order; an empty map and an absent title are left out.
    QCoro::Task<Transcript> rename(QString id, std::optional<QString> title, QMap<QString, QString> speakers) const;
    QCoro::Task<Transcript> requestSummary(QString id) const;
    // At most markdownLimit bytes, decoded as UTF-8.
    QCoro::Task<QString> markdown(QString id) const;
    // A transcript the service no longer has counts as deleted.
    QCoro::Task<void> deleteTranscript(QString id) const;

private:
    std::shared_ptr<ServerConnection> m_connection;
};

} // namespace kalvoro
