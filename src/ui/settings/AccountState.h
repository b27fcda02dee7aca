#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

namespace AccountText {
// "@name" when the user has a Telegram user name, else the display name.
QString telegram(const User &user);
// The plan row's value when no plan is shown: by the account's status.
QString planStatus(UserStatus status);
// "2 ч 10 мин из 10 ч".
QString usage(const Quota &quota);
} // namespace AccountText

// The account tab: what it shows for the sign-in state and the user, sign-in and out, and
// the development override of the service address.
class AccountState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    Q_PROPERTY(Section section READ section NOTIFY userChanged)
    Q_PROPERTY(QString telegram READ telegram NOTIFY userChanged)
    Q_PROPERTY(bool showsPlan READ showsPlan NOTIFY userChanged)
    Q_PROPERTY(QString planTitle READ planTitle NOTIFY userChanged)
    Q_PROPERTY(QString planDescription READ planDescription NOTIFY userChanged)
    Q_PROPERTY(QString usage READ usage NOTIFY userChanged)
    Q_PROPERTY(QString planStatus READ planStatus NOTIFY userChanged)
    Q_PROPERTY(QString serverDraft READ serverDraft WRITE setServerDraft NOTIFY serverDraftChanged)
    Q_PROPERTY(QString serverHint READ serverHint CONSTANT)

public:
    enum class Section { Loading, SignedOut, SignedIn };
    Q_ENUM(Section)

    explicit AccountState(QObject *parent = nullptr);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);

    Section section() const;
    QString telegram() const;
    bool showsPlan() const;
    QString planTitle() const;
    QString planDescription() const;
    QString usage() const;
    QString planStatus() const;
    QString serverDraft() const { return m_serverDraft; }
    void setServerDraft(const QString &text);
    QString serverHint() const;

    Q_INVOKABLE void signIn();
    Q_INVOKABLE void logout();
    // Stores the typed address (empty: the production one), shows the address now in
    // effect and lets the model switch to it.
    Q_INVOKABLE void submitServer();

Q_SIGNALS:
    void appModelChanged();
    void userChanged();
    void serverDraftChanged();

private:
    ModelBinding<AccountState> m_model{this};
    QString m_serverDraft;
};

} // namespace kalvoro::ui
