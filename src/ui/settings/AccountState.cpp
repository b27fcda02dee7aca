/*
 * Derives the account tab's texts and section from the app model's user and sign-in state, and
 * keeps an editable draft of the server address. The user's values are computed on each read, so
 * userChanged alone is enough to refresh them. Actions go to the model and do nothing without one;
 * submitServer() stores the draft before telling the model.
 */
#include "AccountState.h"

#include "app/Format.h"

using namespace Qt::StringLiterals;

namespace kalvoro::ui {

QString AccountText::telegram(const User &user)
{
    return user.username ? u"@"_s + *user.username : user.displayName;
}

QString AccountText::planStatus(UserStatus status)
{
    switch (status) {
    case UserStatus::approved:
        return QObject::tr("Не назначен");
    case UserStatus::rejected:
        return QObject::tr("Отклонён");
    case UserStatus::blocked:
        return QObject::tr("Заблокирован");
    // Leaves the switch to share the final return, which also covers a value outside the listed
    // ones.
    case UserStatus::pending:
        break;
    }
    return QObject::tr("Ждёт одобрения администратора");
}

QString AccountText::usage(const Quota &quota)
{
    return Format::hours(static_cast<double>(quota.usedSeconds)) + QObject::tr(" из ") +
           Format::hours(static_cast<double>(quota.limitSeconds));
}

AccountState::AccountState(QObject *parent) : QObject(parent) {}

void AccountState::setAppModel(AppModel *model)
{
    const bool changed = m_model.follow(model, [this](AppModel &now) {
        m_model.connect({&AppModel::authChanged, &AppModel::meChanged}, &AccountState::userChanged);
        // A newly followed model replaces whatever was typed with its own stored address.
        setServerDraft(now.settings().serverURL().toString());
    });
    if (!changed)
        return;
    Q_EMIT appModelChanged();
    Q_EMIT userChanged();
}

AccountState::Section AccountState::section() const
{
    // A known user wins over the sign-in state; signed in without a user yet means the details are
    // still loading.
    if (m_model && m_model->me())
        return Section::SignedIn;
    if (m_model && m_model->auth().kind == AuthState::signedIn)
        return Section::Loading;
    return Section::SignedOut;
}

QString AccountState::telegram() const
{
    return m_model && m_model->me() ? AccountText::telegram(*m_model->me()) : QString();
}

bool AccountState::showsPlan() const
{
    if (!m_model || !m_model->me())
        return false;
    const User &user = *m_model->me();
    // A plan counts only for an approved account, so a blocked user with a plan gets the status
    // text instead.
    return user.plan && user.status == UserStatus::approved;
}

QString AccountState::planTitle() const
{
    // showsPlan() has checked the model, the user and the plan, which makes these dereferences
    // valid; the description and usage rely on it too.
    return showsPlan() ? m_model->me()->plan->title : QString();
}

QString AccountState::planDescription() const
{
    return showsPlan() ? m_model->me()->plan->description : QString();
}

QString AccountState::usage() const
{
    return showsPlan() ? AccountText::usage(m_model->me()->quota) : QString();
}

QString AccountState::planStatus() const
{
    // This does not look at the plan: an approved user who has one still gets "Не назначен", so
    // showsPlan() must be consulted first.
    return m_model && m_model->me() ? AccountText::planStatus(m_model->me()->status) : QString();
}

void AccountState::setServerDraft(const QString &text)
{
    if (text == m_serverDraft)
        return;
    m_serverDraft = text;
    Q_EMIT serverDraftChanged();
}

QString AccountState::serverHint() const
{
    return tr("По умолчанию ") + AppSettings::productionURL() +
           tr(". Сменится после нажатия Return; пустое поле вернёт адрес по умолчанию.");
}

void AccountState::signIn()
{
    if (m_model)
        m_model->startLogin();
}

void AccountState::logout()
{
    if (m_model)
        m_model->logout();
}

void AccountState::submitServer()
{
    if (!m_model)
        return;
    AppSettings settings = m_model->settings();
    settings.setServerURL(m_serverDraft);
    // Reads the address back after storing it, so an empty draft turns into the address that took
    // its place.
    setServerDraft(settings.serverURL().toString());
    m_model->serverURLChanged();
}

} // namespace kalvoro::ui
