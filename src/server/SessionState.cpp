/*
 * Keeps one token pair in memory and lets concurrent callers share the slow work on it. Reads and
 * refreshes first await a single load from the store, while a replacement skips the load and
 * overrides it. Work in progress is held as a Flight in a member, where later callers find it and
 * wait. Replacements and refreshes change memory first, then go through persist, which lines up
 * the writes.
 */
#include "SessionState.h"

namespace kalvoro {

namespace {

// Any answer but 200, and any failure of the call, yields nothing.
QCoro::Task<std::optional<Tokens>> requestPair(api::Client refresher, QString refreshToken)
{
    std::optional<Tokens> pair;
    try {
        auto call = refresher.authRefresh(RefreshRequest{refreshToken});
        const api::AuthRefreshOutput out = co_await call;
        if (const auto *ok = std::get_if<api::Ok<TokenPair>>(&out))
            pair = Tokens{ok->body.accessToken, ok->body.refreshToken, ok->body.accessExpiresAt};
    } catch (...) {
        // A refresh that cannot be sent signs out like a refused one.
    }
    co_return pair;
}

} // namespace

std::shared_ptr<SessionState> SessionState::create(TokenStore store, api::Client refresher)
{
    return std::shared_ptr<SessionState>(new SessionState(std::move(store), std::move(refresher)));
}

SessionState::SessionState(TokenStore store, api::Client refresher)
    : m_store(std::move(store)), m_refresher(std::move(refresher)), m_thread(QThread::currentThread())
{}

void SessionState::checkThread() const
{
    Q_ASSERT_X(QThread::currentThread() == m_thread, "SessionState", "used off its thread");
}

QCoro::Task<void> SessionState::ensureLoaded()
{
    // Keeps the object alive across the awaits, since a suspended coroutine holds only the raw
    // this pointer.
    auto self = shared_from_this();
    if (self->m_loaded)
        co_return;
    if (const auto loading = self->m_loading) {
        co_await *loading;
        co_return;
    }
    const auto flight = std::make_shared<Flight<bool>>();
    self->m_loading = flight;
    auto loading = self->m_store.load();
    std::optional<Tokens> loaded = co_await loading;
    // Tokens replaced while the store was read win over what it held.
    if (!self->m_loaded) {
        self->m_tokens = std::move(loaded);
        self->m_loaded = true;
    }
    self->m_loading.reset();
    flight->finish(true);
}

QCoro::Task<void> SessionState::persist(std::optional<Tokens> tokens)
{
    auto self = shared_from_this();
    // Each save waits for the one queued before it: with A writing, B awaits A and C awaits B, so
    // C's value is stored last.
    const auto previous = self->m_lastSave;
    const auto mine = std::make_shared<Flight<bool>>();
    self->m_lastSave = mine;
    if (previous)
        co_await *previous;
    auto saving = self->m_store.save(std::move(tokens));
    const bool saved = co_await saving;
    if (!saved && self->m_unsaved)
        self->m_unsaved(self->m_store.path());
    // If a newer save has queued behind this one, the member holds that save's flight and must
    // stay for the next save to wait on.
    if (self->m_lastSave == mine)
        self->m_lastSave.reset();
    mine->finish(true);
}

QCoro::Task<std::optional<Tokens>> SessionState::tokens()
{
    auto self = shared_from_this();
    self->checkThread();
    auto loading = self->ensureLoaded();
    co_await loading;
    // A copy: QCoro moves from an lvalue handed to co_return.
    std::optional<Tokens> copy = self->m_tokens;
    co_return copy;
}

QCoro::Task<void> SessionState::replaceTokens(std::optional<Tokens> tokens)
{
    auto self = shared_from_this();
    self->checkThread();
    self->m_loaded = true;
    self->m_tokens = tokens;
    auto saving = self->persist(std::move(tokens));
    co_await saving;
}

QCoro::Task<std::optional<Tokens>> SessionState::refresh(QString failedAccess)
{
    auto self = shared_from_this();
    self->checkThread();
    auto loading = self->ensureLoaded();
    co_await loading;
    // Replaced since the failing request went out: the current pair is the answer.
    if (self->m_tokens && self->m_tokens->access != failedAccess) {
        // Two requests fail with A1; the first refresh brings A2, and the second, arriving later
        // with A1, gets A2 without another call.
        std::optional<Tokens> current = self->m_tokens;
        co_return current;
    }
    // m_tokens keeps the failed pair until the answer arrives, so callers failing with it
    // meanwhile pass the comparison above and join here.
    if (const auto running = self->m_refreshTask) {
        std::optional<Tokens> joined = co_await *running;
        co_return joined;
    }
    if (!self->m_tokens) {
        std::optional<Tokens> none;
        co_return none;
    }

    const auto flight = std::make_shared<Flight<std::optional<Tokens>>>();
    self->m_refreshTask = flight;
    auto requesting = requestPair(self->m_refresher, self->m_tokens->refresh);
    std::optional<Tokens> result = co_await requesting;
    self->m_refreshTask.reset();
    self->m_loaded = true;
    self->m_tokens = result;
    // A QCoro task runs at once up to its first suspension, so this save has its place in the
    // queue before the joined callers are released. They do not wait for the write; only the
    // caller that started the refresh does.
    auto saving = self->persist(result);
    flight->finish(result);
    co_await saving;
    co_return result;
}

} // namespace kalvoro
