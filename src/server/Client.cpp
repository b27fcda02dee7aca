/*
 * Turns a typed call into an HTTP exchange and the answer into a variant. Public methods prepare a
 * Built value, which carries a request, a body and possibly an error, and hand it to call(). That
 * coroutine walks the middleware chain made by makeNext down to sendOverNetwork, then readResponse
 * picks the alternative by status and decodes its body. Failures on the way, including a request
 * that could not be built, are gathered in call() and leave it as one ClientError. The client's
 * immutable State is shared with running calls.
 */
#include "Client.h"

#include <QHash>
#include <QNetworkAccessManager>

#include <limits>
#include <utility>

using namespace Qt::StringLiterals;

namespace kalvoro::api {

// Held through a shared pointer to const by the client, its copies and the closures of a running
// call, so a call can outlive the Client that started it. The network pointer is not owned.
struct Client::State
{
    QUrl baseURL;
    QNetworkAccessManager *network;
    QList<std::shared_ptr<Middleware>> middlewares;
    TransportOptions options;
};

namespace {

constexpr QByteArrayView jsonType = "application/json";
constexpr QByteArrayView markdownType = "text/markdown";

QString describeHeaders(const HeaderFields &fields)
{
    QStringList out;
    for (const auto &[name, value] : fields) {
        // Credentials stay out of every text the user may copy.
        const bool secret = name.compare("Authorization", Qt::CaseInsensitive) == 0;
        out.append(QString::fromLatin1(name) + u": "_s + (secret ? u"<redacted>"_s : QString::fromUtf8(value)));
    }
    return out.join(u", "_s);
}

QString describeClientError(const QString &operationID, const HttpRequest &request, const QUrl &baseURL,
                            const std::optional<ResponseHead> &response, const std::exception_ptr &underlying)
{
    // The multi-argument arg() fills the placeholders in one pass. With chained calls, the "%2"
    // inside an encoded path such as "/transcripts/a%2Fb" could be taken for a placeholder.
    QString text = u"Client error - operationID: %1, request: %2 %3 [%4], baseURL: %5"_s.arg(
        operationID, QString::fromLatin1(request.method), QString::fromLatin1(request.target()),
        describeHeaders(request.headers), baseURL.toString());
    if (response)
        text += u", response: %1 [%2]"_s.arg(response->status).arg(describeHeaders(response->headers));
    else
        text += u", response: none"_s;
    text += u", underlying error: "_s + describeError(underlying);
    return text;
}

// Builds the request before the call starts; what fails here fails the call.
struct Built
{
    HttpRequest request;
    std::shared_ptr<RequestBody> body;
    // Null when the request was built. Otherwise call() sends nothing and throws a ClientError
    // that wraps this.
    std::exception_ptr error;
};

HttpRequest makeRequest(QByteArray method, QByteArray path, QByteArrayView accept = jsonType)
{
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.setHeader("Accept", accept.toByteArray());
    return request;
}

// Encodes the value at once, so the call keeps no reference to it. A BytesBody can be opened
// again, which lets a middleware repeat the request.
template <json::Record T>
Built withJSON(HttpRequest request, const T &value)
{
    request.setHeader("Content-Type", "application/json; charset=utf-8");
    return {std::move(request), std::make_shared<BytesBody>(json::encode(value)), {}};
}

// One path segment, percent-encoded. "." and ".." would walk the path instead of naming
// something, and QUrl normalises their encoded forms back, so they cannot be sent.
QByteArray pathSegment(const QString &value)
{
    if (value.isEmpty() || value == u"." || value == u"..")
        throw TechnicalError(u"\"%1\" cannot be a path segment"_s.arg(value));
    // A slash is encoded too: "a/b" becomes "a%2Fb" and stays one segment.
    return QUrl::toPercentEncoding(value);
}

// Takes the path as a callable so that an exception from pathSegment is raised inside the try
// block and stored. The callable runs before build returns, so it may capture the caller's locals
// by reference.
template <class F>
Built build(QByteArray method, F &&path, QByteArrayView accept = jsonType)
{
    Built built;
    // This path stays in the request if the real one cannot be made, and so appears in the error's
    // text.
    built.request = makeRequest(std::move(method), "/transcripts/", accept);
    try {
        built.request.path = path();
    } catch (...) {
        built.error = std::current_exception();
    }
    return built;
}

// Counts the parts by name, then checks the count against the rule for that name. Parts with names
// not listed here pass unchecked.
void validateCreateTranscript(const MultipartForm &form)
{
    QHash<QString, int> counts;
    for (const MultipartPart &part : form.parts)
        ++counts[part.name];
    // An absent name counts as 0, so it fails here just as a repeated one does; in the second loop
    // 0 is allowed.
    for (const auto *name : {"title", "started_at", "client_recording_id"})
        if (counts.value(QString::fromLatin1(name)) != 1)
            throw MultipartError(u"part \"%1\" must occur exactly once, found %2"_s.arg(QString::fromLatin1(name))
                                     .arg(counts.value(QString::fromLatin1(name))));
    for (const auto *name : {"language", "num_speakers", "mic", "system"})
        if (counts.value(QString::fromLatin1(name)) > 1)
            throw MultipartError(u"part \"%1\" may occur at most once, found %2"_s.arg(QString::fromLatin1(name))
                                     .arg(counts.value(QString::fromLatin1(name))));
}

// Builds the link of the chain at `index`; the one past the last middleware sends over the
// network. With two middlewares, link 0 calls the first and gives it link 1, link 1 calls the
// second and gives it link 2, and link 2 sends. The first in the list thus sees the request first
// and the response last. Links keep no state of an attempt, so a middleware may invoke its link
// repeatedly.
Next makeNext(std::shared_ptr<const Client::State> state, qsizetype index, QString operationID)
{
    if (index == state->middlewares.size())
        return [state](HttpRequest request, std::shared_ptr<RequestBody> body, QUrl baseURL) {
            return sendOverNetwork(state->network, std::move(request), std::move(body), std::move(baseURL),
                                   state->options);
        };
    return [state, index, operationID](HttpRequest request, std::shared_ptr<RequestBody> body, QUrl baseURL) {
        return state->middlewares.at(index)->intercept(std::move(request), std::move(body), std::move(baseURL),
                                                       operationID, makeNext(state, index + 1, operationID));
    };
}

enum class Media { none, json, stream };

template <class C>
constexpr Media mediaOf()
{
    if constexpr (std::is_void_v<typename C::Body>)
        return Media::none;
    else if constexpr (std::is_same_v<typename C::Body, MarkdownStream>)
        return Media::stream;
    else
        return Media::json;
}

// Index of the documented case for a status; the last alternative is Undocumented.
template <class Output>
int caseIndex(int status)
{
    constexpr std::size_t documented = std::variant_size_v<Output> - 1;
    int found = -1;
    // The fold compares the status with the alternatives in order and keeps the first hit. For
    // CreateTranscriptOutput, 202 gives 0, 200 gives 1 and 401 gives 3, while 500 matches nothing
    // and leaves -1.
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        ((std::variant_alternative_t<I, Output>::status == status && found < 0 ? (found = int(I)) : 0), ...);
    }
    (std::make_index_sequence<documented>{});
    return found;
}

// Translates an index known at run time into a property of the type at that position. For
// GetTranscriptMarkdownOutput, index 0 gives stream and index 1, the 401 case, gives json.
template <class Output>
Media caseMedia(int index)
{
    constexpr std::size_t documented = std::variant_size_v<Output> - 1;
    Media media = Media::none;
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        ((int(I) == index ? (media = mediaOf<std::variant_alternative_t<I, Output>>(), 0) : 0), ...);
    }
    (std::make_index_sequence<documented>{});
    return media;
}

// Builds the case at `index` from the collected bytes or the stream, as its body needs.
template <class Output>
Output makeCase(int index, const QByteArray &bytes, const std::shared_ptr<ResponseBody> &stream)
{
    constexpr std::size_t documented = std::variant_size_v<Output> - 1;
    std::optional<Output> out;
    [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        (
            [&] {
                using C = std::variant_alternative_t<I, Output>;
                if (int(I) != index)
                    return;
                if constexpr (mediaOf<C>() == Media::none)
                    out.emplace(std::in_place_index<I>, C{});
                else if constexpr (mediaOf<C>() == Media::stream)
                    out.emplace(std::in_place_index<I>, C{MarkdownStream{stream}});
                else
                    out.emplace(std::in_place_index<I>, C{json::decode<typename C::Body>(bytes)});
            }(),
            ...);
    }
    (std::make_index_sequence<documented>{});
    // Requires an index that names a documented case, since otherwise nothing was stored to
    // dereference. readResponse deals with -1 before it calls this.
    return std::move(*out);
}

// Missing or wildcard: the documented type is taken. Otherwise type and subtype must match;
// parameters such as charset do not matter.
void checkContentType(const HttpResponse &response, QByteArrayView documented)
{
    const QByteArray header = response.header("Content-Type");
    // "Application/JSON; charset=utf-8" becomes "application/json". An absent header splits into
    // one empty piece, so first() has an element to return.
    const QByteArray essence = header.split(';').first().trimmed().toLower();
    if (essence.isEmpty() || essence.startsWith("*/") || essence.endsWith("/*"))
        return;
    if (essence != documented)
        throw UnexpectedContentTypeError(header);
}

template <class Output>
QCoro::Task<Output> readResponse(HttpResponse response, qint64 maxJSONBytes)
{
    const int index = caseIndex<Output>(response.status);
    // Neither the content type nor the size is checked for an undocumented status.
    if (index < 0) {
        Undocumented undocumented{response.status, response.headers, std::move(response.body)};
        Output out{std::in_place_type<Undocumented>, std::move(undocumented)};
        co_return out;
    }
    const Media media = caseMedia<Output>(index);
    if (media == Media::none) {
        Output out = makeCase<Output>(index, {}, {});
        co_return out;
    }
    if (media == Media::stream) {
        checkContentType(response, markdownType);
        Output out = makeCase<Output>(index, {}, response.body);
        co_return out;
    }
    checkContentType(response, jsonType);
    // A body above the limit or a broken transfer throws here, and call() wraps the exception.
    auto collecting = response.body->collect(maxJSONBytes);
    const QByteArray bytes = co_await collecting;
    Output out = makeCase<Output>(index, bytes, {});
    co_return out;
}

template <class Output>
QCoro::Task<Output> call(std::shared_ptr<const Client::State> state, QString operationID, Built built)
{
    std::optional<ResponseHead> head;
    std::exception_ptr failure = built.error;
    if (!failure) {
        try {
            const Next next = makeNext(state, 0, operationID);
            // The chain gets a copy, so `built.request` keeps the form it had before middlewares
            // changed it, and that form is what a ClientError reports.
            auto sending = next(built.request, built.body, state->baseURL);
            HttpResponse response = co_await sending;
            // Recorded before the body is read, so that a decoding or content type failure still
            // reports the status and headers.
            head = ResponseHead{response.status, response.headers};
            auto reading = readResponse<Output>(std::move(response), state->options.maxJSONBytes);
            Output out = co_await reading;
            co_return out;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    throw ClientError(operationID, built.request, state->baseURL, head, failure);
}

} // namespace

// The base class is initialised first, so the description reads the arguments before the members
// move from them.
ClientError::ClientError(QString operationID, HttpRequest request, QUrl baseURL, std::optional<ResponseHead> response,
                         std::exception_ptr underlying)
    : TechnicalError(describeClientError(operationID, request, baseURL, response, underlying)),
      m_operationID(std::move(operationID)), m_request(std::move(request)), m_baseURL(std::move(baseURL)),
      m_response(std::move(response)), m_underlying(std::move(underlying))
{}

UnexpectedContentTypeError::UnexpectedContentTypeError(const QByteArray &contentType)
    : TechnicalError(u"Unexpected content type \"%1\""_s.arg(QString::fromLatin1(contentType)))
{}

Client::Client(QUrl baseURL, QNetworkAccessManager &network, QList<std::shared_ptr<Middleware>> middlewares,
               TransportOptions options)
    : m_state(std::make_shared<const State>(State{std::move(baseURL), &network, std::move(middlewares), options}))
{}

const QUrl &Client::baseURL() const
{
    return m_state->baseURL;
}

QCoro::Task<HealthzOutput> Client::healthz() const
{
    return call<HealthzOutput>(m_state, u"healthz"_s, {makeRequest("GET", "/healthz"), {}, {}});
}

QCoro::Task<AuthTelegramStartOutput> Client::authTelegramStart() const
{
    return call<AuthTelegramStartOutput>(m_state, u"authTelegramStart"_s,
                                         {makeRequest("POST", "/auth/telegram/start"), {}, {}});
}

QCoro::Task<AuthTelegramPollOutput> Client::authTelegramPoll(AuthPollRequest body) const
{
    return call<AuthTelegramPollOutput>(m_state, u"authTelegramPoll"_s,
                                        withJSON(makeRequest("POST", "/auth/telegram/poll"), body));
}

QCoro::Task<AuthRefreshOutput> Client::authRefresh(RefreshRequest body) const
{
    return call<AuthRefreshOutput>(m_state, u"authRefresh"_s, withJSON(makeRequest("POST", "/auth/refresh"), body));
}

QCoro::Task<AuthLogoutOutput> Client::authLogout(RefreshRequest body) const
{
    return call<AuthLogoutOutput>(m_state, u"authLogout"_s, withJSON(makeRequest("POST", "/auth/logout"), body));
}

QCoro::Task<GetMeOutput> Client::getMe() const
{
    return call<GetMeOutput>(m_state, u"getMe"_s, {makeRequest("GET", "/me"), {}, {}});
}

QCoro::Task<GetKeytermsOutput> Client::getKeyterms() const
{
    return call<GetKeytermsOutput>(m_state, u"getKeyterms"_s, {makeRequest("GET", "/me/keyterms"), {}, {}});
}

QCoro::Task<PutKeytermsOutput> Client::putKeyterms(Keyterms body) const
{
    return call<PutKeytermsOutput>(m_state, u"putKeyterms"_s, withJSON(makeRequest("PUT", "/me/keyterms"), body));
}

QCoro::Task<ListTranscriptsOutput> Client::listTranscripts(ListTranscriptsQuery query) const
{
    HttpRequest request = makeRequest("GET", "/transcripts");
    QByteArrayList items;
    if (query.cursor)
        items.append("cursor=" + QUrl::toPercentEncoding(*query.cursor));
    if (query.limit)
        items.append("limit=" + QByteArray::number(*query.limit));
    // A cursor "a=b" with limit 20 gives "cursor=a%3Db&limit=20". With neither set the query is
    // empty, and target() adds no "?".
    request.query = items.join('&');
    return call<ListTranscriptsOutput>(m_state, u"listTranscripts"_s, {std::move(request), {}, {}});
}

QCoro::Task<CreateTranscriptOutput> Client::createTranscript(MultipartForm form) const
{
    Built built{makeRequest("POST", "/transcripts"), {}, {}};
    // An invalid form does not throw from this function: the error is stored and surfaces from
    // call() when the task is awaited.
    try {
        validateCreateTranscript(form);
        auto body = std::make_shared<MultipartBody>(std::move(form), MultipartBody::randomBoundary());
        // Read from the body before its pointer is moved away on the next line; the header has to
        // name the boundary the body uses.
        built.request.setHeader("Content-Type", body->contentType());
        built.body = std::move(body);
    } catch (...) {
        built.error = std::current_exception();
    }
    return call<CreateTranscriptOutput>(m_state, u"createTranscript"_s, std::move(built));
}

QCoro::Task<GetTranscriptOutput> Client::getTranscript(QString id) const
{
    return call<GetTranscriptOutput>(m_state, u"getTranscript"_s,
                                     build("GET", [&] { return "/transcripts/" + pathSegment(id); }));
}

QCoro::Task<PatchTranscriptOutput> Client::patchTranscript(QString id, TranscriptPatch body) const
{
    Built built = build("PATCH", [&] { return "/transcripts/" + pathSegment(id); });
    // withJSON returns a Built without an error, so running it after a failed path would discard
    // the failure and send the PATCH to the placeholder path.
    if (!built.error)
        built = withJSON(std::move(built.request), body);
    return call<PatchTranscriptOutput>(m_state, u"patchTranscript"_s, std::move(built));
}

QCoro::Task<DeleteTranscriptOutput> Client::deleteTranscript(QString id) const
{
    return call<DeleteTranscriptOutput>(m_state, u"deleteTranscript"_s,
                                        build("DELETE", [&] { return "/transcripts/" + pathSegment(id); }));
}

QCoro::Task<RequestSummaryOutput> Client::requestSummary(QString id) const
{
    return call<RequestSummaryOutput>(m_state, u"requestSummary"_s,
                                      build("POST", [&] { return "/transcripts/" + pathSegment(id) + "/summary"; }));
}

// Both types are accepted, since the 200 case is Markdown while the documented errors are JSON.
QCoro::Task<GetTranscriptMarkdownOutput> Client::getTranscriptMarkdown(QString id) const
{
    return call<GetTranscriptMarkdownOutput>(
        m_state, u"getTranscriptMarkdown"_s,
        build(
            "GET", [&] { return "/transcripts/" + pathSegment(id) + "/markdown"; }, "text/markdown, application/json"));
}

QCoro::Task<GetLatestMacReleaseOutput> Client::getLatestMacRelease() const
{
    return call<GetLatestMacReleaseOutput>(m_state, u"getLatestMacRelease"_s,
                                           {makeRequest("GET", "/app/macos/latest"), {}, {}});
}

} // namespace kalvoro::api
