#pragma once

#include "app/AppModel.h"
#include "ui/core/ModelBinding.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// Which screen the library window shows for the sign-in state: a spinner while the
// session is being decided, the sign-in screen, the pending-approval screen (until the
// user continues past it), or the library.
class RootRoute : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kalvoro::AppModel *appModel READ appModel WRITE setAppModel NOTIFY appModelChanged)
    // Per window: starts false each time the window's content is made, never stored.
    Q_PROPERTY(bool dismissedPending READ dismissedPending WRITE setDismissedPending NOTIFY dismissedPendingChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)

public:
    enum Screen { Loading, SignIn, Pending, Library };
    Q_ENUM(Screen)

    explicit RootRoute(QObject *parent = nullptr);

    static Screen screenFor(const AuthState &auth, const std::optional<User> &me, bool dismissedPending);

    AppModel *appModel() const { return m_model; }
    void setAppModel(AppModel *model);
    bool dismissedPending() const { return m_dismissedPending; }
    void setDismissedPending(bool dismissed);
    Screen screen() const { return m_screen; }

Q_SIGNALS:
    void appModelChanged();
    void dismissedPendingChanged();
    void screenChanged();

private:
    void update();

    ui::ModelBinding<RootRoute> m_model{this};
    bool m_dismissedPending = false;
    Screen m_screen = Loading;
};

} // namespace kalvoro
