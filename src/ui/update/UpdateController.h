#pragma once

#include "server/Reachability.h"
#include "tasks/CancelToken.h"
#include "update/AppVersion.h"
#include "update/UpdateManifest.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QQmlEngine;
class QQuickWindow;

namespace kalvoro {

class DesktopServices;
class DownloadProgress;
class SettingsStore;
class Updater;
class UpdatePrompt;

// The user's side of self-update: checks once shortly after launch and whenever the user
// asks, offers a release with its notes, remembers a skipped build, shows the download in
// a small progress window, refuses to install during a recording, installs and relaunches,
// and reports failures in alerts. One per process, made by main and handed to the scene;
// everything runs in the main thread.
class UpdateController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one update controller")
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    struct Environment
    {
        // Makes the alerts and the progress window, in the application's theme.
        QQmlEngine *engine = nullptr;
        QNetworkAccessManager *network = nullptr;
        // The server address and the skipped build.
        SettingsStore *settings = nullptr;
        // Reveals a release that could not be installed.
        DesktopServices *desktop = nullptr;
        // Whether an update must not be installed now (a recording runs). Absent: never.
        std::function<bool()> isBusy;
        // The system's view of the internet, for the texts of failed transfers; unset: unknown.
        ReachabilityProbe reachability;
        // The bundle this copy runs from; absent: the running executable's.
        std::optional<QString> bundlePath;
        std::chrono::milliseconds launchDelay = std::chrono::seconds(5);
        // Ends the process once the relaunch is under way. Absent: the application exits.
        std::function<void()> terminate;
    };

    explicit UpdateController(Environment environment, QObject *parent = nullptr);
    ~UpdateController() override;

    // The launch check, after the launch delay; at most once per controller.
    void scheduleLaunchCheck();
    // The menu command: a check whose every outcome is shown.
    Q_INVOKABLE void checkNow();
    // The launch check itself: silent unless it finds a release not skipped.
    void checkAtLaunch();

    // A check, and the question and install it led to, is under way.
    bool running() const { return m_running; }
    bool launchCheckScheduled() const { return m_launchCheckScheduled; }

    // Whether this copy has an updater at all (a self-updating bundle).
    bool canUpdate() const;

    // The question's informative text: the running version and what installing means.
    static QString questionText(const AppVersion &current);

Q_SIGNALS:
    void runningChanged();
    // A check that ran (not one turned away because another was running) is over, with
    // whatever question, install and alerts it led to.
    void checkFinished();

private:
    enum class Choice { install, later, skip };

    QCoro::Task<void> check(bool userInitiated);
    QCoro::Task<Choice> ask(const UpdateManifest &manifest, const AppVersion &current);
    QCoro::Task<void> install(UpdateManifest manifest, Updater updater);
    // Shows an alert and waits for its answer: the pressed button, or UpdatePrompt::dismissed.
    QCoro::Task<int> alert(UpdatePrompt *prompt);
    QCoro::Task<void> alert(const QString &message, const QString &informativeText);

    std::optional<Updater> makeUpdater() const;
    bool isBusy() const;
    void setRunning(bool running);
    QQuickWindow *makeWindow(const QString &file, const QVariantMap &properties);
    static void bringToFront(QQuickWindow *window);

    Environment m_env;
    bool m_launchCheckScheduled = false;
    bool m_running = false;
    QPointer<QQuickWindow> m_progressWindow;
    QList<QPointer<UpdatePrompt>> m_prompts;
    // Ends the launch pause when the controller goes first.
    CancelToken m_launchPause;
    // False once the controller is gone, for tasks that resume after it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kalvoro
