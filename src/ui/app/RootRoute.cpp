/*
 * Boils the model's sign-in state, its user record and this object's own dismissal flag down to
 * one screen value. A new model, a change signalled by it and a new flag value each lead to
 * update(), which works the screen out afresh and signals only when the result differs.
 */
#include "RootRoute.h"

namespace kalvoro {

RootRoute::RootRoute(QObject *parent) : QObject(parent) {}

RootRoute::Screen RootRoute::screenFor(const AuthState &auth, const std::optional<User> &me, bool dismissedPending)
{
    switch (auth.kind) {
    case AuthState::unknown:
        return Loading;
    case AuthState::signedOut:
    case AuthState::waitingForBot:
        return SignIn;
    case AuthState::signedIn:
        break;
    }
    // The user record arrives after the session: until then the library is shown.
    if (!me || me->status == UserStatus::approved || dismissedPending)
        return Library;
    return Pending;
}

void RootRoute::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &) {
        m_model.connect({&AppModel::authChanged, &AppModel::meChanged}, &RootRoute::update);
    });
    if (!changed)
        return;
    Q_EMIT appModelChanged();
    update();
}

void RootRoute::setDismissedPending(bool dismissed)
{
    if (m_dismissedPending == dismissed)
        return;
    m_dismissedPending = dismissed;
    Q_EMIT dismissedPendingChanged();
    update();
}

void RootRoute::update()
{
    // Without a model the screen falls back to Loading, so taking the model away never leaves an
    // earlier account's screen standing.
    const Screen screen = m_model ? screenFor(m_model->auth(), m_model->me(), m_dismissedPending) : Loading;
    if (screen == m_screen)
        return;
    m_screen = screen;
    Q_EMIT screenChanged();
}

} // namespace kalvoro
