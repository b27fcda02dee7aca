#pragma once

#include "Client.h"
#include "Flight.h"
#include "TokenStore.h"

#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace kalvoro {

// The only owner of the tokens in memory for one base URL.
//
// It lives on the thread of the network manager (the main thread) and its operations run
// there one step at a time between awaits; that thread's event loop is its serial executor.
// The token file (or Secret Service entry) is read at most once; at most one refresh is in
// flight, and callers that fail with the same access token meanwhile wait for its result.
class SessionState : public std::enable_shared_from_this<SessionState>
{
public:
    // `refresher` is a client without middlewares, used only for authRefresh.
    static std::shared_ptr<SessionState> create(TokenStore store, api::Client refresher);

    const TokenStore &store() const { return m_store; }

    // A copy of the current tokens, loading them on first use.
    QCoro::Task<std::optional<Tokens>> tokens();
    // Sets the tokens (absent signs out) and stores the same value.
    QCoro::Task<void> replaceTokens(std::optional<Tokens> tokens);
    // A fresh pair after a 401 to a request sent with `failedAccess`, or absent when the
    // service gives none (the tokens are then cleared). Never fails.
    QCoro::Task<std::optional<Tokens>> refresh(QString failedAccess);
    // Told each time tokens could be stored nowhere (given the token file's path): the
    // session then ends with the process.
    void setUnsavedHandler(std::function<void(const QString &)> handler) { m_unsaved = std::move(handler); }

private:
    SessionState(TokenStore store, api::Client refresher);

    QCoro::Task<void> ensureLoaded();
    QCoro::Task<void> persist(std::optional<Tokens> tokens);
    void checkThread() const;

    TokenStore m_store;
    api::Client m_refresher;
    QThread *m_thread;

    std::optional<Tokens> m_tokens;
    bool m_loaded = false;
    std::shared_ptr<Flight<bool>> m_loading;
    std::shared_ptr<Flight<std::optional<Tokens>>> m_refreshTask;
    // Stores run in the order the tokens changed.
    std::shared_ptr<Flight<bool>> m_lastSave;
    std::function<void(const QString &)> m_unsaved;
};

} // namespace kalvoro
