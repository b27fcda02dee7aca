#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

namespace SignInText {
// "Ссылка действует 04:59": the time left until the link expires, 00:00 once it has.
QString countdown(const QDateTime &expiresAt, const QDateTime &now);
// The host of the service address, percent-encoded; empty when the address has none.
QString host(const QUrl &serverURL);
} // namespace SignInText

// The sign-in screen's view of the model: which state it shows, the link's countdown
// (refreshed every second while waiting, and only then) and the caption naming the
// service; its three actions.
class SignInState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY authChanged)
    Q_PROPERTY(QString countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(QString host READ host NOTIFY authChanged)

public:
    explicit SignInState(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    bool waiting() const;
    QString countdown() const { return m_countdown; }
    QString host() const;
    bool isCounting() const { return m_timer.isActive(); }

    // Starts a new sign-in, cancelling one that runs.
    Q_INVOKABLE void signIn();
    // Opens the waiting state's bot link again; the sign-in keeps running as it is.
    Q_INVOKABLE void openBotAgain();
    // Back to the sign-in state at once.
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void appModelChanged();
    void authChanged();
    void countdownChanged();

private:
    void follow();
    void refreshCountdown();

    ModelBinding<SignInState> m_model{this};
    QTimer m_timer;
    QString m_countdown;
};

} // namespace kalvoro::ui
