#pragma once

// The REST client of the Kalvoro service: one asynchronous call per operation. Each call
// builds its request, passes it through the middlewares to the network and turns the
// answer into one case per documented status, or `Undocumented` for any other status.
// Nothing above this layer sees raw HTTP.

#include "Http.h"
#include "Multipart.h"
#include "Transport.h"
#include "WireRecords.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace kalvoro::api {

// A documented answer: its status and decoded body (`void` for none).
template <int Status, class B>
struct Case
{
    static constexpr int status = Status;
    using Body = B;
    B body;
};

template <int Status>
struct Case<Status, void>
{
    static constexpr int status = Status;
    using Body = void;
};

// The Markdown export's body, handed over unread.
struct MarkdownStream
{
    std::shared_ptr<ResponseBody> stream;
};

template <class B>
using Ok = Case<200, B>;
template <class B>
using Accepted = Case<202, B>;
using NoContent = Case<204, void>;
using BadRequest = Case<400, ErrorObject>;
using Unauthorized = Case<401, ErrorObject>;
using Code402 = Case<402, ErrorObject>; // the documented QuotaExceeded answer
using Forbidden = Case<403, ErrorObject>;
using NotFound = Case<404, ErrorObject>;
using Conflict = Case<409, ErrorObject>;
using ContentTooLarge = Case<413, ErrorObject>;

// Any status the operation does not document; the body is left unread.
struct Undocumented
{
    int statusCode = 0;
    HeaderFields headers;
    std::shared_ptr<ResponseBody> body;
};

using HealthzOutput = std::variant<Ok<Health>, Undocumented>;
using AuthTelegramStartOutput = std::variant<Ok<AuthStartResponse>, Undocumented>;
using AuthTelegramPollOutput = std::variant<Ok<AuthPollResponse>, NotFound, Undocumented>;
using AuthRefreshOutput = std::variant<Ok<TokenPair>, Unauthorized, Undocumented>;
using AuthLogoutOutput = std::variant<NoContent, Unauthorized, Undocumented>;
using GetMeOutput = std::variant<Ok<User>, Unauthorized, Undocumented>;
using GetKeytermsOutput = std::variant<Ok<Keyterms>, Unauthorized, Undocumented>;
using PutKeytermsOutput = std::variant<Ok<Keyterms>, BadRequest, Unauthorized, Undocumented>;
using ListTranscriptsOutput = std::variant<Ok<TranscriptList>, Unauthorized, Undocumented>;
using CreateTranscriptOutput = std::variant<Accepted<Transcript>, Ok<Transcript>, BadRequest, Unauthorized, Code402,
                                            Forbidden, ContentTooLarge, Undocumented>;
using GetTranscriptOutput = std::variant<Ok<Transcript>, Unauthorized, NotFound, Undocumented>;
using PatchTranscriptOutput = std::variant<Ok<Transcript>, BadRequest, Unauthorized, NotFound, Undocumented>;
using DeleteTranscriptOutput = std::variant<NoContent, Unauthorized, NotFound, Undocumented>;
using RequestSummaryOutput =
    std::variant<Accepted<Transcript>, Unauthorized, Forbidden, NotFound, Conflict, Undocumented>;
using GetTranscriptMarkdownOutput = std::variant<Ok<MarkdownStream>, Unauthorized, NotFound, Conflict, Undocumented>;
using GetLatestMacReleaseOutput = std::variant<Ok<AppRelease>, NotFound, Undocumented>;

struct ListTranscriptsQuery
{
    std::optional<QString> cursor;
    std::optional<qint64> limit;
};

// The answer's head as a client error keeps it.
struct ResponseHead
{
    int status = 0;
    HeaderFields headers;
};

// A call that failed rather than returning a case: the request could not be built, a
// middleware or the network failed, the content type was unexpected, or the body did
// not decode. Its text names the operation, the request (without credentials), the base
// URL, the answer's head and the underlying error.
class ClientError : public TechnicalError
{
public:
    ClientError(QString operationID, HttpRequest request, QUrl baseURL, std::optional<ResponseHead> response,
                std::exception_ptr underlying);

    const QString &operationID() const { return m_operationID; }
    const HttpRequest &request() const { return m_request; }
    const QUrl &baseURL() const { return m_baseURL; }
    const std::optional<ResponseHead> &response() const { return m_response; }
    const std::exception_ptr &underlyingError() const { return m_underlying; }

private:
    QString m_operationID;
    HttpRequest m_request;
    QUrl m_baseURL;
    std::optional<ResponseHead> m_response;
    std::exception_ptr m_underlying;
};

class UnexpectedContentTypeError : public TechnicalError
{
public:
    explicit UnexpectedContentTypeError(const QByteArray &contentType);
};

// An immutable value: base URL, network, middlewares and options are fixed when it is
// built. The network is the application's one QNetworkAccessManager and must outlive
// every call; calls run on that manager's thread.
class Client
{
public:
    Client(QUrl baseURL, QNetworkAccessManager &network, QList<std::shared_ptr<Middleware>> middlewares = {},
           TransportOptions options = {});

    const QUrl &baseURL() const;

    QCoro::Task<HealthzOutput> healthz() const;
    QCoro::Task<AuthTelegramStartOutput> authTelegramStart() const;
    QCoro::Task<AuthTelegramPollOutput> authTelegramPoll(AuthPollRequest body) const;
    QCoro::Task<AuthRefreshOutput> authRefresh(RefreshRequest body) const;
    QCoro::Task<AuthLogoutOutput> authLogout(RefreshRequest body) const;
    QCoro::Task<GetMeOutput> getMe() const;
    QCoro::Task<GetKeytermsOutput> getKeyterms() const;
    QCoro::Task<PutKeytermsOutput> putKeyterms(Keyterms body) const;
    QCoro::Task<ListTranscriptsOutput> listTranscripts(ListTranscriptsQuery query) const;
    // Fails with a ClientError (MultipartError) when "title", "started_at" or
    // "client_recording_id" is missing or repeated, or another named part is repeated.
    QCoro::Task<CreateTranscriptOutput> createTranscript(MultipartForm form) const;
    QCoro::Task<GetTranscriptOutput> getTranscript(QString id) const;
    QCoro::Task<PatchTranscriptOutput> patchTranscript(QString id, TranscriptPatch body) const;
    QCoro::Task<DeleteTranscriptOutput> deleteTranscript(QString id) const;
    QCoro::Task<RequestSummaryOutput> requestSummary(QString id) const;
    QCoro::Task<GetTranscriptMarkdownOutput> getTranscriptMarkdown(QString id) const;
    QCoro::Task<GetLatestMacReleaseOutput> getLatestMacRelease() const;

    struct State;

private:
    std::shared_ptr<const State> m_state;
};

} // namespace kalvoro::api
