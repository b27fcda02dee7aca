// Sign-in, the session at start-up, sign-out, the user record and the server address.

#include "AppModel.h"

#include "platform/DesktopServices.h"
#include "tasks/Tasks.h"

using namespace Qt::StringLiterals;

namespace kalvoro {

void AppModel::startLogin()
{
    runLogin(m_loginTask.renew());
}

void AppModel::cancelLogin()
{
    m_loginTask.cancel();
    setAuth({AuthState::signedOut});
}

QCoro::Task<void> AppModel::runLogin(CancelToken token)
{
    auto alive = m_alive;
    const ServerAPI api = *m_api;
    std::exception_ptr failure;
    try {
        auto starting = api.startLogin();
        const ServerAPI::LoginTicket ticket = co_await starting;
        // A sign-in cancelled or replaced while its ticket was on the way neither opens a
        // tab nor replaces the link of the attempt that took its place.
        if (!*alive || token.isCancelled())
            co_return;
        setAuth(AuthState::waiting(ticket.botURL, ticket.expiresAt));
        openLink(ticket.botURL);
        for (;;) {
            auto sleeping = sleepFor(m_env.timing.loginPoll, token);
            const bool slept = co_await sleeping;
            if (!*alive || !slept)
                co_return; // cancelled: ends silently
            auto polling = api.pollLogin(ticket);
            const ServerAPI::LoginState state = co_await polling;
            if (!*alive)
                co_return;
            // A confirmation stored the session's tokens: it is signed in, cancelled or not.
            if (state == ServerAPI::LoginState::confirmed) {
                auto beginning = beginSession();
                co_await beginning;
                co_return;
            }
            if (token.isCancelled())
                co_return;
            if (state == ServerAPI::LoginState::waiting)
                continue;
            setAuth({AuthState::signedOut});
            setProblem(UserFacingError(u"Ссылка для входа устарела"_s, u"Нажмите «Войти через Telegram» ещё раз."_s));
            co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure of an attempt the user has left behind is no longer theirs to see.
    if (!*alive || token.isCancelled())
        co_return;
    setAuth({AuthState::signedOut});
    handle(failure, false);
}

QCoro::Task<void> AppModel::bootstrap()
{
    auto alive = m_alive;
    auto asking = m_api->isSignedIn();
    const bool signedIn = co_await asking;
    if (!*alive)
        co_return;
    if (!signedIn) {
        setAuth({AuthState::signedOut});
        co_return;
    }
    auto beginning = beginSession();
    co_await beginning;
}

QCoro::Task<void> AppModel::beginSession()
{
    auto alive = m_alive;
    setAuth({AuthState::signedIn});
    auto refreshing = refreshMe();
    co_await refreshing;
    if (*alive)
        startSync();
}

QCoro::Task<void> AppModel::refreshMe()
{
    // A failure keeps the user as last fetched, unless it signed the session out.
    return settle(
        m_alive, m_api->me(), [this](const User &user) { setMe(user); }, reportBackground());
}

QCoro::Task<void> AppModel::logout()
{
    auto alive = m_alive;
    m_syncTask.cancel();
    auto leaving = m_api->logout();
    co_await leaving;
    if (!*alive)
        co_return;
    setMe(std::nullopt);
    setRemote({});
    setTranscripts({});
    setAuth({AuthState::signedOut});
}

void AppModel::serverURLChanged()
{
    const QUrl url = settings().serverURL();
    if (url == m_serverURL)
        return;
    m_serverURL = url;
    m_syncTask.cancel();
    buildAPI();
    setMe(std::nullopt);
    setRemote({});
    setTranscripts({});
    bootstrap();
}

} // namespace kalvoro
