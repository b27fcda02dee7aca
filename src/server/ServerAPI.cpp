/*
 * Turns the client's operations into tasks that end in a plain value or throw. The public methods
 * are not coroutines themselves: they prepare the arguments and pass a copy of the shared
 * connection to a free coroutine, so a running task does not need its ServerAPI object to stay
 * alive. There the client's answer is a variant whose cases are tried in turn, and what is left
 * becomes an error. The session's tokens tie the calls together: a confirmed poll stores them,
 * while logout and an unhandled 401 drop them.
 */
#include "ServerAPI.h"

#include "json/InternetDateTime.h"

#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

namespace kalvoro {

using namespace api;
using Connection = std::shared_ptr<ServerConnection>;

namespace {

const QString transcriptNotFound = u"Транскрипт не найден"_s;

// The caller must have ruled out its documented cases first: if out holds anything but
// Undocumented, std::get throws std::bad_variant_access instead of the ServerError.
template <class Output>
[[noreturn]] void unexpected(const Output &out)
{
    throw ServerError::unexpected(std::get<Undocumented>(out).statusCode);
}

// How a call ends on an answer it has no case of its own for: a 401 that got through the
// middleware forgets the tokens and signs out; any other answer is unexpected.
// The failure is handed back for the caller to throw, so no call's path runs past its end.
struct Ending
{
    std::exception_ptr error;
};

// Knows only Unauthorized and Undocumented, so a call must test each other documented case before
// it comes here; a NotFound that slipped through would end in std::bad_variant_access. The answer
// is taken by reference, so the caller has to keep it in its own frame until this task is done.
template <class Output>
QCoro::Task<Ending> unhandled(Connection connection, const Output &out)
{
    if (!std::holds_alternative<Unauthorized>(out))
        co_return Ending{std::make_exception_ptr(ServerError::unexpected(std::get<Undocumented>(out).statusCode))};
    // Awaited to its end before the error is handed back, so whoever catches signedOut finds the
    // tokens already dropped.
    auto clearing = connection->session()->replaceTokens(std::nullopt);
    co_await clearing;
    co_return Ending{std::make_exception_ptr(ServerError::signedOut())};
}

// Tells only whether the session has tokens to give; whether the service would still accept them
// is not asked here.
QCoro::Task<bool> isSignedInWith(Connection connection)
{
    auto reading = connection->session()->tokens();
    const std::optional<Tokens> tokens = co_await reading;
    co_return tokens.has_value();
}

QCoro::Task<ServerAPI::LoginTicket> startLoginWith(Connection connection)
{
    auto call = connection->client().authTelegramStart();
    const AuthTelegramStartOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<AuthStartResponse>>(&out)) {
        // Strict mode turns a malformed address into an invalid QUrl, where the default mode would
        // try to correct it.
        const QUrl botURL(ok->body.botUrl, QUrl::StrictMode);
        if (ok->body.botUrl.isEmpty() || !botURL.isValid())
            throw ServerError::rejected(u"bad bot url"_s);
        ServerAPI::LoginTicket ticket{ok->body.loginToken, botURL, ok->body.expiresAt};
        co_return ticket;
    }
    // The one call that reports an unknown answer as UnexpectedResponseError, with the operation's
    // name in the message; the others use ServerError::unexpected.
    throw UnexpectedResponseError(u"authTelegramStart"_s, std::get<Undocumented>(out).statusCode);
}

QCoro::Task<ServerAPI::LoginState> pollLoginWith(Connection connection, ServerAPI::LoginTicket ticket)
{
    using State = AuthPollResponse::StatePayload;
    auto call = connection->client().authTelegramPoll(AuthPollRequest{ticket.token});
    const AuthTelegramPollOutput out = co_await call;
    // A ticket the service does not know is treated like one that ran out: both mean that the
    // login has to be started again.
    if (std::holds_alternative<NotFound>(out))
        co_return ServerAPI::LoginState::expired;
    const auto *ok = std::get_if<Ok<AuthPollResponse>>(&out);
    if (!ok)
        unexpected(out);
    switch (ok->body.state) {
    case State::waiting:
        co_return ServerAPI::LoginState::waiting;
    case State::confirmed:
        // The tokens are stored before confirmed is returned, so the caller can go on to signed-in
        // calls at once. A confirmation without tokens leaves nothing to sign in with and counts
        // as expired.
        if (const auto &pair = ok->body.tokens) {
            auto storing = connection->session()->replaceTokens(
                Tokens{pair->accessToken, pair->refreshToken, pair->accessExpiresAt});
            co_await storing;
            co_return ServerAPI::LoginState::confirmed;
        }
        co_return ServerAPI::LoginState::expired;
    case State::expired:
        break;
    }
    co_return ServerAPI::LoginState::expired;
}

QCoro::Task<void> logoutWith(Connection connection)
{
    try {
        // Inside the try as well, so that a failure to read the tokens does not keep the user
        // signed in.
        auto reading = connection->session()->tokens();
        const std::optional<Tokens> tokens = co_await reading;
        if (tokens) {
            // The answer is not examined: a refusal comes back as a value that is dropped, and a
            // call that throws ends in the catch below. Without tokens there is nothing to revoke,
            // so no request is made.
            auto call = connection->client().authLogout(RefreshRequest{tokens->refresh});
            co_await call;
        }
    } catch (...) {
        // Whatever the service says, or whether it can be reached, the user is signed out here.
    }
    // Outside the try on purpose of order: it runs whether or not the service was told, and a
    // failure to clear the tokens does reach the caller.
    auto clearing = connection->session()->replaceTokens(std::nullopt);
    co_await clearing;
}

QCoro::Task<User> meWith(Connection connection)
{
    auto call = connection->client().getMe();
    const GetMeOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<User>>(&out))
        co_return ok->body;
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

QCoro::Task<QList<QString>> keytermsWith(Connection connection)
{
    auto call = connection->client().getKeyterms();
    const GetKeytermsOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<Keyterms>>(&out))
        co_return ok->body.terms;
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

// Returns the list from the service's answer, not the one passed in, so a caller should go on with
// the result.
QCoro::Task<QList<QString>> setKeytermsWith(Connection connection, QList<QString> terms)
{
    auto call = connection->client().putKeyterms(Keyterms{terms});
    const PutKeytermsOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<Keyterms>>(&out))
        co_return ok->body.terms;
    if (const auto *bad = std::get_if<BadRequest>(&out))
        throw ServerError::rejected(bad->body.message);
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

// What an item's text costs in memory; the rest of it is small and fixed.
qint64 heldBytes(const TranscriptListItem &item)
{
    // A QChar takes 2 bytes, so an id of 36 characters, a title of 20 and a recording id of 36 add
    // 184 bytes to the size of the struct itself.
    return qint64(sizeof item) +
           qint64(sizeof(QChar)) * (item.id.size() + item.title.size() + item.clientRecordingId.size());
}

// Follows the cursors from page to page and gives either the complete list or an error. Crossing a
// limit throws away what was gathered, so a caller never takes a shortened list for the whole one.
QCoro::Task<QList<TranscriptListItem>> transcriptsWith(Connection connection, ServerAPI::ListLimits limits)
{
    QList<TranscriptListItem> items;
    std::optional<QString> cursor;
    QSet<QString> seen;
    qint64 held = 0;
    for (int page = 0;; ++page) {
        // Checked before the request: with a limit of 3, pages 0, 1 and 2 are fetched and the
        // fourth round throws without asking the service.
        if (page >= limits.pages)
            throw TechnicalError(u"The transcript list goes on beyond %1 pages"_s.arg(limits.pages));
        auto call = connection->client().listTranscripts({cursor, ServerAPI::transcriptPageSize});
        const ListTranscriptsOutput out = co_await call;
        if (const auto *ok = std::get_if<Ok<TranscriptList>>(&out)) {
            // The page is counted before it is appended, so one that crosses a limit is never
            // added to items.
            for (const TranscriptListItem &item : ok->body.items)
                held += heldBytes(item);
            // Cursors stay in the seen set until the end, so they count towards the memory limit
            // too.
            if (ok->body.nextCursor)
                held += qint64(sizeof(QChar)) * ok->body.nextCursor->size();
            // Reaching the limit exactly is allowed: with a limit of 1000 and 950 items held, a
            // page of 50 passes and a page of 51 throws.
            if (items.size() + ok->body.items.size() > limits.items)
                throw TechnicalError(u"The transcript list goes on beyond %1 items"_s.arg(limits.items));
            if (held > limits.bytes)
                throw TechnicalError(u"The transcript list goes on beyond %1 bytes"_s.arg(limits.bytes));
            items += ok->body.items;
            // Only a missing cursor ends the list; a page without items that still names a next
            // cursor is followed like any other.
            if (!ok->body.nextCursor)
                co_return items;
            cursor = ok->body.nextCursor;
            // Every earlier cursor is compared, not just the last one, so a longer cycle such as
            // A, B, A is caught when A comes back instead of running on to the page limit.
            if (seen.contains(*cursor))
                throw TechnicalError(u"The transcript list returns to cursor \"%1\""_s.arg(*cursor));
            seen.insert(*cursor);
            continue;
        }
        auto ending = unhandled(connection, out);
        std::rethrow_exception((co_await ending).error);
    }
}

QCoro::Task<Transcript> transcriptWith(Connection connection, QString id)
{
    auto call = connection->client().getTranscript(id);
    const GetTranscriptOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<Transcript>>(&out))
        co_return ok->body;
    // Has to come before unhandled(), which has no case for it. The text is a fixed one, as the
    // answer's own body is not read here.
    if (std::holds_alternative<NotFound>(out))
        throw ServerError::rejected(transcriptNotFound);
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

QCoro::Task<Transcript> uploadWith(Connection connection, MultipartForm form)
{
    auto call = connection->client().createTranscript(std::move(form));
    const CreateTranscriptOutput out = co_await call;
    // Accepted and Ok both carry the transcript and both count as success; the caller is not told
    // which of them it was.
    if (const auto *accepted = std::get_if<Accepted<Transcript>>(&out))
        co_return accepted->body;
    if (const auto *ok = std::get_if<Ok<Transcript>>(&out))
        co_return ok->body;
    if (const auto *bad = std::get_if<BadRequest>(&out))
        throw ServerError::rejected(bad->body.message);
    // 402 and 403 become error kinds of their own, which callers can tell apart by type of
    // failure. 400 and 413 both end as rejected and differ only in the service's message.
    if (const auto *quota = std::get_if<Code402>(&out))
        throw ServerError::quotaExceeded(quota->body.message);
    if (std::holds_alternative<Forbidden>(out))
        throw ServerError::notApproved();
    if (const auto *tooLarge = std::get_if<ContentTooLarge>(&out))
        throw ServerError::rejected(tooLarge->body.message);
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

QCoro::Task<Transcript> renameWith(Connection connection, QString id, TranscriptPatch patch)
{
    auto call = connection->client().patchTranscript(id, std::move(patch));
    const PatchTranscriptOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<Transcript>>(&out))
        co_return ok->body;
    if (const auto *bad = std::get_if<BadRequest>(&out))
        throw ServerError::rejected(bad->body.message);
    if (std::holds_alternative<NotFound>(out))
        throw ServerError::rejected(transcriptNotFound);
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

// Success means only that the service accepted the request. The transcript returned is the one in
// that answer; nothing here waits for a summary to be ready.
QCoro::Task<Transcript> requestSummaryWith(Connection connection, QString id)
{
    auto call = connection->client().requestSummary(id);
    const RequestSummaryOutput out = co_await call;
    if (const auto *accepted = std::get_if<Accepted<Transcript>>(&out))
        co_return accepted->body;
    if (std::holds_alternative<Forbidden>(out))
        throw ServerError::notApproved();
    if (std::holds_alternative<NotFound>(out))
        throw ServerError::rejected(transcriptNotFound);
    if (const auto *conflict = std::get_if<Conflict>(&out))
        throw ServerError::rejected(conflict->body.message);
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

QCoro::Task<QString> markdownWith(Connection connection, QString id)
{
    auto call = connection->client().getTranscriptMarkdown(id);
    const GetTranscriptMarkdownOutput out = co_await call;
    if (const auto *ok = std::get_if<Ok<MarkdownStream>>(&out)) {
        // The stream is collected whole before it is decoded, so a UTF-8 character split between
        // two chunks still comes out intact.
        auto collecting = ok->body.stream->collect(ServerAPI::markdownLimit);
        const QByteArray bytes = co_await collecting;
        QString markdown = QString::fromUtf8(bytes);
        co_return markdown;
    }
    if (std::holds_alternative<NotFound>(out))
        throw ServerError::rejected(transcriptNotFound);
    if (const auto *conflict = std::get_if<Conflict>(&out))
        throw ServerError::rejected(conflict->body.message);
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

QCoro::Task<void> deleteWith(Connection connection, QString id)
{
    auto call = connection->client().deleteTranscript(id);
    const DeleteTranscriptOutput out = co_await call;
    // A transcript that is already gone counts as deleted, so repeating the call after a lost
    // answer ends without an error.
    if (std::holds_alternative<NoContent>(out) || std::holds_alternative<NotFound>(out))
        co_return;
    auto ending = unhandled(connection, out);
    std::rethrow_exception((co_await ending).error);
}

// Throws FileError when a track cannot be opened: nothing is sent then.
MultipartForm uploadForm(const UploadRequest &request)
{
    MultipartForm form;
    form.parts.append(MultipartPart::text(u"title"_s, request.title));
    // Sent in whole seconds, unlike the dates that LenientISO8601DateTranscoder writes with three
    // fractional digits.
    form.parts.append(MultipartPart::text(u"started_at"_s,
                                          json::formatInternetDateTime(request.startedAt, json::Fraction::Forbidden)));
    form.parts.append(MultipartPart::text(u"client_recording_id"_s, request.clientRecordingId));
    // An absent language and an empty one are treated alike: the part is left out.
    if (request.language && !request.language->isEmpty())
        form.parts.append(MultipartPart::text(u"language"_s, *request.language));
    // Opens the track at once. If the second one fails, the exception unwinds the form and with it
    // the payload of the first, which closes that file. Only the last component of the path is
    // sent as the file name.
    const auto addTrack = [&](const QString &name, const std::optional<QString> &path) {
        if (path)
            form.parts.append(MultipartPart::file(name, FilePayload::open(*path), QFileInfo(*path).fileName()));
    };
    addTrack(u"mic"_s, request.micPath);
    addTrack(u"system"_s, request.systemPath);
    return form;
}

// Turns an error caught outside a coroutine into a task that fails, so it surfaces where the task
// is awaited.
QCoro::Task<Transcript> failWith(std::exception_ptr error)
{
    std::rethrow_exception(error);
    // Never reached, but it is what makes this function a coroutine; without it the exception
    // would leave the call itself.
    co_return {};
}

} // namespace

UnexpectedResponseError::UnexpectedResponseError(const QString &operationID, int statusCode)
    : TechnicalError(u"Unexpected response to %1: HTTP status %2"_s.arg(operationID).arg(statusCode)),
      m_statusCode(statusCode)
{}

ServerAPI::ServerAPI(std::shared_ptr<ServerConnection> connection) : m_connection(std::move(connection)) {}

QCoro::Task<bool> ServerAPI::isSignedIn() const
{
    return isSignedInWith(m_connection);
}

QCoro::Task<ServerAPI::LoginTicket> ServerAPI::startLogin() const
{
    return startLoginWith(m_connection);
}

QCoro::Task<ServerAPI::LoginState> ServerAPI::pollLogin(LoginTicket ticket) const
{
    // Moved into the coroutine's by-value parameter, which lives in its frame, so nothing of the
    // caller's has to outlast the call.
    return pollLoginWith(m_connection, std::move(ticket));
}

QCoro::Task<void> ServerAPI::logout() const
{
    return logoutWith(m_connection);
}

QCoro::Task<User> ServerAPI::me() const
{
    return meWith(m_connection);
}

QCoro::Task<QList<QString>> ServerAPI::keyterms() const
{
    return keytermsWith(m_connection);
}

QCoro::Task<QList<QString>> ServerAPI::setKeyterms(QList<QString> terms) const
{
    return setKeytermsWith(m_connection, std::move(terms));
}

QCoro::Task<QList<TranscriptListItem>> ServerAPI::transcripts(ListLimits limits) const
{
    return transcriptsWith(m_connection, limits);
}

QCoro::Task<Transcript> ServerAPI::transcript(QString id) const
{
    return transcriptWith(m_connection, std::move(id));
}

// The tracks are opened during the call itself, before any task runs. A FileError from there is
// wrapped by failWith(), so callers meet it on awaiting, like the errors of the upload.
QCoro::Task<Transcript> ServerAPI::upload(UploadRequest request) const
{
    MultipartForm form;
    try {
        form = uploadForm(request);
    } catch (...) {
        return failWith(std::current_exception());
    }
    return uploadWith(m_connection, std::move(form));
}

QCoro::Task<Transcript> ServerAPI::rename(QString id, std::optional<QString> title,
                                          QMap<QString, QString> speakers) const
{
    TranscriptPatch patch;
    patch.title = std::move(title);
    // An empty map leaves patch.speakers as it was constructed instead of setting it to an empty
    // list. Otherwise the pairs are added in key order, the order in which QMap iterates.
    if (!speakers.isEmpty()) {
        QList<TranscriptPatch::SpeakersPayloadPayload> renames;
        for (auto it = speakers.cbegin(); it != speakers.cend(); ++it)
            renames.append({it.key(), it.value()});
        patch.speakers = std::move(renames);
    }
    return renameWith(m_connection, std::move(id), std::move(patch));
}

QCoro::Task<Transcript> ServerAPI::requestSummary(QString id) const
{
    return requestSummaryWith(m_connection, std::move(id));
}

QCoro::Task<QString> ServerAPI::markdown(QString id) const
{
    return markdownWith(m_connection, std::move(id));
}

QCoro::Task<void> ServerAPI::deleteTranscript(QString id) const
{
    return deleteWith(m_connection, std::move(id));
}

} // namespace kalvoro
