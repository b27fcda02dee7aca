/*
 * Builds the two API clients of one base URL over the same network manager and transport options.
 * One has no middleware and goes into the session for token refreshes. The other, handed to
 * callers, carries an AuthMiddleware that holds that same session.
 */
#include "ServerConnection.h"

#include "AuthMiddleware.h"
#include "files/DataFolder.h"

namespace kalvoro {

namespace {

std::shared_ptr<SessionState> makeSession(const QUrl &baseURL, QNetworkAccessManager &network, TokenStore store,
                                          api::TransportOptions options)
{
    return SessionState::create(std::move(store), api::Client(baseURL, network, {}, options));
}

} // namespace

QString ServerConnection::tokenDirectory()
{
    return dataFolder();
}

QString ServerConnection::secretServiceName()
{
    return QStringLiteral("Kalvoro");
}

ServerConnection::ServerConnection(QUrl baseURL, QNetworkAccessManager &network)
    : ServerConnection(
          baseURL, network,
          TokenStore(baseURL, tokenDirectory(), std::make_shared<secrets::KeychainSecretStore>(secretServiceName())))
{}

// m_session is declared before m_client, so it already exists when the middleware takes it;
// swapping the members would pass on an uninitialised pointer.
ServerConnection::ServerConnection(QUrl baseURL, QNetworkAccessManager &network, TokenStore store,
                                   api::TransportOptions options)
    : m_baseURL(baseURL), m_session(makeSession(baseURL, network, std::move(store), options)),
      m_client(baseURL, network, {std::make_shared<AuthMiddleware>(m_session)}, options)
{}

} // namespace kalvoro
