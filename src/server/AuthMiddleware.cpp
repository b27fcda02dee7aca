/*
 * Sends one request with the stored access token and decides from the first answer whether to make
 * a second attempt. Tokens come from the shared SessionState, before the first attempt and again
 * after a 401, and the rest of the chain is reached through `next`, which runs once or twice.
 */
#include "AuthMiddleware.h"

namespace kalvoro {

namespace {

QByteArray bearer(const QString &access)
{
    return "Bearer " + access.toUtf8();
}

QCoro::Task<api::HttpResponse> interceptWith(std::shared_ptr<SessionState> session, api::HttpRequest request,
                                             std::shared_ptr<api::RequestBody> body, QUrl baseURL, api::Next next)
{
    auto reading = session->tokens();
    const std::optional<Tokens> tokens = co_await reading;
    if (!tokens) {
        auto sending = next(std::move(request), std::move(body), std::move(baseURL));
        api::HttpResponse plain = co_await sending;
        co_return plain;
    }

    request.setHeader("Authorization", bearer(tokens->access));
    // A missing body counts as replayable, so a bodiless GET can be repeated.
    const bool replayable = !body || body->isReplayable();
    // Copies go out here, because a repeat needs the request and body again.
    auto sending = next(request, body, baseURL);
    api::HttpResponse response = co_await sending;
    if (response.status != 401 || !replayable)
        co_return response;

    auto refreshing = session->refresh(tokens->access);
    const std::optional<Tokens> fresh = co_await refreshing;
    // Without a fresh pair the caller receives the original 401.
    if (!fresh)
        co_return response;
    response = {}; // the refused answer is of no further use
    request.setHeader("Authorization", bearer(fresh->access));
    auto repeating = next(std::move(request), std::move(body), std::move(baseURL));
    api::HttpResponse repeated = co_await repeating;
    co_return repeated;
}

} // namespace

QCoro::Task<api::HttpResponse> AuthMiddleware::intercept(api::HttpRequest request,
                                                         std::shared_ptr<api::RequestBody> body, QUrl baseURL, QString,
                                                         api::Next next)
{
    // The coroutine owns its copy of the session pointer and does not use this object after it
    // suspends.
    return interceptWith(m_session, std::move(request), std::move(body), std::move(baseURL), std::move(next));
}

} // namespace kalvoro
