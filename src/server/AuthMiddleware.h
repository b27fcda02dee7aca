#pragma once

#include "Http.h"
#include "SessionState.h"

#include <memory>

namespace kalvoro {

// Puts the bearer token on every request while tokens are stored, and on a 401 to a
// request whose body can be produced again, obtains a fresh pair once and repeats the
// request once with it. Without tokens requests pass unchanged and are never repeated.
class AuthMiddleware final : public api::Middleware
{
public:
    explicit AuthMiddleware(std::shared_ptr<SessionState> session) : m_session(std::move(session)) {}

    QCoro::Task<api::HttpResponse> intercept(api::HttpRequest request, std::shared_ptr<api::RequestBody> body,
                                             QUrl baseURL, QString operationID, api::Next next) override;

private:
    std::shared_ptr<SessionState> m_session;
};

} // namespace kalvoro
