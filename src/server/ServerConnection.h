#pragma once

#include "Client.h"
#include "SessionState.h"

#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace kalvoro {

// One service base URL: the client the facade uses (its one middleware is AuthMiddleware)
// and the SessionState it shares with that middleware. Building one touches neither the
// disk nor the network. Tokens of another base URL stay in their own entry and come back
// when that base URL is used again.
class ServerConnection
{
public:
    // Tokens in the Secret Service when one answers, else in the token file in the
    // application's data folder.
    ServerConnection(QUrl baseURL, QNetworkAccessManager &network);
    ServerConnection(QUrl baseURL, QNetworkAccessManager &network, TokenStore store,
                     api::TransportOptions options = {});

    // The folder of the token file: the application's data folder, above the library.
    static QString tokenDirectory();
    // The Secret Service's collection name for the application's secrets.
    static QString secretServiceName();

    const QUrl &baseURL() const { return m_baseURL; }
    const api::Client &client() const { return m_client; }
    const std::shared_ptr<SessionState> &session() const { return m_session; }

private:
    QUrl m_baseURL;
    std::shared_ptr<SessionState> m_session;
    api::Client m_client;
};

} // namespace kalvoro
