/*
 * Presents the model's sign-in state to QML and passes the user's actions back to the model. Each
 * authChanged from the model leads to follow(), which starts or stops a one-second timer; the
 * timer recomputes the countdown text and announces it only when it differs.
 */
#include "SignInState.h"

#include "app/Format.h"
#include "platform/DesktopServices.h"

using namespace Qt::StringLiterals;

namespace kalvoro::ui {

QString SignInText::countdown(const QDateTime &expiresAt, const QDateTime &now)
{
    // An invalid expiry counts as zero seconds left. With 299000 ms to go, left is 299.0; past the
    // expiry it is negative.
    const double left = expiresAt.isValid() ? static_cast<double>(now.msecsTo(expiresAt)) / 1000.0 : 0.0;
    return QObject::tr("Ссылка действует ") + Format::clock(left);
}

QString SignInText::host(const QUrl &serverURL)
{
    return serverURL.host(QUrl::FullyEncoded);
}

SignInState::SignInState(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &SignInState::refreshCountdown);
}

void SignInState::setAppModel(AppModel *model)
{
    const bool changed =
        m_model.follow(model, [this](AppModel &) { m_model.connect(&AppModel::authChanged, &SignInState::follow); });
    if (!changed)
        return;
    Q_EMIT appModelChanged();
    // A new model may already be waiting for the bot, so its state is taken up now without waiting
    // for its next signal.
    follow();
}

bool SignInState::waiting() const
{
    return m_model && m_model->auth().kind == AuthState::waitingForBot;
}

QString SignInState::host() const
{
    return m_model ? SignInText::host(m_model->settings().serverURL()) : QString();
}

void SignInState::follow()
{
    // The countdown runs only while the waiting state is shown.
    if (waiting()) {
        // The first timeout comes a full second after start(), so the text is filled in
        // beforehand.
        refreshCountdown();
        m_timer.start();
    } else {
        m_timer.stop();
    }
    // Sent outside the branches, since host depends on this signal too.
    Q_EMIT authChanged();
}

void SignInState::refreshCountdown()
{
    // Also guards the access to m_model below, as waiting() is false without a model.
    if (!waiting())
        return;
    const QString text = SignInText::countdown(m_model->auth().expiresAt, QDateTime::currentDateTimeUtc());
    if (text == m_countdown)
        return;
    m_countdown = text;
    Q_EMIT countdownChanged();
}

void SignInState::signIn()
{
    if (m_model)
        m_model->startLogin();
}

void SignInState::openBotAgain()
{
    // waiting() comes first because it proves that m_model is set before desktop() is called.
    if (!waiting() || !m_model->desktop())
        return;
    m_model->openLink(m_model->auth().botURL);
}

void SignInState::cancel()
{
    if (m_model)
        m_model->cancelLogin();
}

} // namespace kalvoro::ui
