/*
 * Runs the update dialogue as a chain of coroutines: check() asks the updater for a release, ask()
 * puts the question, install() downloads the release and puts it in place, and alert() shows a
 * window and waits for its answer. The controller can be destroyed during a wait, so a task that
 * uses it afterwards holds its own copy of the m_alive flag and tests it before touching a member.
 * The destructor clears that flag first and then ends the waits. While m_running is set, a further
 * check is turned away.
 */
#include "UpdateController.h"

#include "DownloadProgress.h"
#include "UpdatePrompt.h"
#include "app/AppSettings.h"
#include "app/SettingsStore.h"
#include "platform/DesktopServices.h"
#include "tasks/Tasks.h"
#include "update/AppBundle.h"
#include "update/UpdateError.h"
#include "update/Updater.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <exception>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

const QString ok = u"OK"_s;
const QString busyTitle = u"Сейчас идёт запись"_s;
const QString notInstalledTitle = u"Обновление не установилось"_s;
constexpr auto alertFile = "qrc:/Kalvoro/Update/UpdateAlert.qml";
constexpr auto progressFile = "qrc:/Kalvoro/Update/UpdateProgressWindow.qml";

// The text of any failure a download or install ends with.
QString describe(const std::exception_ptr &failure)
{
    // The pointer must not be null: rethrowing a null exception_ptr is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"неизвестная ошибка"_s;
    }
}

std::optional<UpdateError> updateErrorOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateError &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Prompts are made outside the coroutines: GCC 12 cannot keep an initializer list alive
// across a coroutine's frame.
UpdatePrompt *okAlert(const QString &message, const QString &informativeText, QObject *parent)
{
    return new UpdatePrompt(message, informativeText, {ok}, {}, parent);
}

UpdatePrompt *questionFor(const UpdateManifest &manifest, const AppVersion &current, QObject *parent)
{
    // ask() reads the answer by position: 0 installs, 1 is later, 2 skips. Reordering these
    // buttons means changing ask() too.
    return new UpdatePrompt(
        u"Котик принёс обновление: Kalvoro "_s + manifest.version, UpdateController::questionText(current),
        {u"Установить и перезапустить"_s, u"Позже"_s, u"Пропустить эту версию"_s}, manifest.shownNotes(), parent);
}

// A plain function, not a lambda: GCC 12 mishandles a capturing coroutine lambda.
QCoro::Task<void> launchCheck(std::chrono::milliseconds delay, CancelToken pause, UpdateController *controller,
                              std::shared_ptr<bool> alive)
{
    // The flag is shared and held by value, so it can still be read after the controller is gone;
    // the raw pointer is used only once the flag allows it.
    co_await sleepFor(delay, pause);
    if (*alive)
        controller->checkAtLaunch();
}

} // namespace

UpdateController::UpdateController(Environment environment, QObject *parent)
    : QObject(parent), m_env(std::move(environment))
{}

UpdateController::~UpdateController()
{
    *m_alive = false;
    // The flag is already false here, because cancelling or answering can resume a task inside the
    // call, and that task must see the controller as gone.
    m_launchPause.cancel();
    // Tasks waiting for an answer end now, seeing the controller gone; a download in flight
    // is stopped and ends the same way when it resumes.
    for (const QPointer<UpdatePrompt> &prompt : std::as_const(m_prompts))
        if (prompt)
            prompt->answerNow(UpdatePrompt::dismissed);
    if (m_progressWindow) {
        if (auto *progress = m_progressWindow->property("progress").value<DownloadProgress *>())
            progress->cancel();
        // The window goes before the progress object it is bound to, which is still a child of the
        // controller and is deleted with it.
        delete m_progressWindow.data();
    }
}

void UpdateController::scheduleLaunchCheck()
{
    if (m_launchCheckScheduled)
        return;
    m_launchCheckScheduled = true;
    [[maybe_unused]] QCoro::Task<void> task = launchCheck(m_env.launchDelay, m_launchPause, this, m_alive);
}

void UpdateController::checkNow()
{
    // Runs on by itself; the task's handle is not needed.
    [[maybe_unused]] QCoro::Task<void> task = check(true);
}

void UpdateController::checkAtLaunch()
{
    [[maybe_unused]] QCoro::Task<void> task = check(false);
}

bool UpdateController::canUpdate() const
{
    // Builds an updater only to see whether one can be made, so the answer follows the present
    // bundle and settings.
    return makeUpdater().has_value();
}

QString UpdateController::questionText(const AppVersion &current)
{
    return u"Сейчас у вас "_s + current.version + u". Установка займёт минуту, потом приложение перезапустится."_s;
}

std::optional<Updater> UpdateController::makeUpdater() const
{
    // Read anew for each updater, so a changed server address counts from the next check on.
    const QUrl serverURL = AppSettings(*m_env.settings).serverURL();
    std::optional<Updater> updater;
    // A given path that is not a bundle folder leaves the updater absent; it does not fall back to
    // the running executable's bundle.
    if (m_env.bundlePath) {
        if (const auto bundle = AppBundle::open(*m_env.bundlePath))
            updater = Updater::fromBundle(m_env.network, serverURL, *bundle);
    } else {
        updater = Updater::fromBundle(m_env.network, serverURL, AppBundle::main());
    }
    if (updater)
        updater->setReachability(m_env.reachability);
    return updater;
}

bool UpdateController::isBusy() const
{
    // Calling an empty std::function throws, so an unset one is tested first and counts as not
    // busy.
    return m_env.isBusy && m_env.isBusy();
}

void UpdateController::setRunning(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT runningChanged();
}

QCoro::Task<void> UpdateController::check(bool userInitiated)
{
    if (m_running)
        co_return;
    // A local copy, because m_alive itself cannot be read once the controller is gone.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<Updater> updater = makeUpdater();
    if (!updater) {
        if (userInitiated)
            co_await alert(u"Обновления недоступны"_s,
                           u"Эта сборка запущена не из Kalvoro.app, ей нечего обновлять."_s);
        if (*alive)
            Q_EMIT checkFinished();
        co_return;
    }
    setRunning(true);

    std::optional<UpdateManifest> release;
    std::optional<QString> failure;
    try {
        release = co_await updater->check();
    } catch (const UpdateError &e) {
        // Only the text is carried out of the handler: co_await is not allowed inside a catch
        // block, so the alert has to wait until after it.
        failure = e.description();
    }
    if (!*alive)
        co_return;

    if (failure) {
        if (userInitiated)
            co_await alert(u"Не удалось проверить обновления"_s, *failure);
    } else if (!release) {
        if (userInitiated)
            co_await alert(u"У вас последняя версия"_s,
                           u"Kalvoro "_s + updater->current().version + u" — свежее не бывает. Котик доволен."_s);
    } else if (userInitiated || AppSettings(*m_env.settings).updateSkippedBuild() != release->build) {
        // A check by the user gets here with any release found, a launch check only with one whose
        // build is not the stored one. With build 120 skipped, the launch check passes over 120
        // but offers 121, while the menu offers either.
        const Choice choice = co_await ask(*release, updater->current());
        if (!*alive)
            co_return;
        // Choosing later stores nothing, so the next launch check offers the same release again.
        if (choice == Choice::install)
            co_await install(*release, *updater);
        else if (choice == Choice::skip)
            m_env.settings->setInt(SettingsKey::updateSkippedBuild, release->build);
    }
    if (*alive) {
        setRunning(false);
        Q_EMIT checkFinished();
    }
}

QCoro::Task<UpdateController::Choice> UpdateController::ask(const UpdateManifest &manifest, const AppVersion &current)
{
    const int answer = co_await alert(questionFor(manifest, current, this));
    // Index 1 and dismissed (-1) both mean later, so closing the alert neither installs nor skips.
    co_return answer == 0 ? Choice::install : answer == 2 ? Choice::skip : Choice::later;
}

// Takes both arguments by value, so the coroutine's frame owns them through the whole download.
QCoro::Task<void> UpdateController::install(UpdateManifest manifest, Updater updater)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Asked before the download and again after it, since a recording can start in between.
    if (isBusy()) {
        co_await alert(busyTitle, u"Остановите запись и выберите «Проверить обновления…» в меню Kalvoro."_s);
        co_return;
    }

    auto *progress = new DownloadProgress(manifest.version, this);
    QPointer<DownloadProgress> forwarded(progress);
    // The download reports from wherever it runs; the window is touched in this thread only.
    auto report = [forwarded](double fraction) {
        if (!forwarded)
            return;
        QMetaObject::invokeMethod(
            forwarded, [forwarded, fraction] { forwarded->setFraction(fraction); }, Qt::QueuedConnection);
    };
    // May be null, for instance without an engine; the download then goes on with no window.
    m_progressWindow = makeWindow(QLatin1StringView(progressFile), {{u"progress"_s, QVariant::fromValue(progress)}});
    if (m_progressWindow) {
        // A title and nothing else: no close, minimise or resize controls; "Отменить" is the way out.
        m_progressWindow->setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        bringToFront(m_progressWindow);
    }

    std::optional<QString> app;
    std::exception_ptr failure;
    try {
        app = co_await updater.download(manifest, report, progress->token());
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before progress is read: it is the controller's child and goes with it.
    if (!*alive)
        co_return;
    // Later: a cancellation may have ended the download inside the window's own button.
    const bool cancelled = progress->cancelled();
    if (m_progressWindow) {
        progress->setParent(m_progressWindow);
        m_progressWindow->hide();
        m_progressWindow->deleteLater();
        // Cleared by hand, as the QPointer would keep pointing at the window until deleteLater()
        // takes effect.
        m_progressWindow = nullptr;
    } else {
        progress->deleteLater();
    }

    if (failure) {
        // A cancelled download ends as an offline failure; the user knows why.
        const auto error = updateErrorOf(failure);
        // Both halves count: an offline failure nobody cancelled is shown, and so is a failure of
        // another kind after a cancellation.
        if (!(cancelled && error && error->kind() == UpdateError::Case::offline))
            co_await alert(notInstalledTitle, describe(failure));
        co_return;
    }
    // The cancellation came too late to stop the transfer: the download succeeded, so app holds a
    // path that has to be discarded.
    if (cancelled) {
        Updater::discard(*app);
        co_return;
    }
    // No co_await lies between this test and install(), so the task does not give way to a new
    // recording there.
    if (isBusy()) {
        Updater::discard(*app);
        co_await alert(
            busyTitle,
            u"Обновление скачано, но установится после записи — проверьте обновления ещё раз, когда закончите."_s);
        co_return;
    }

    try {
        updater.install(*app);
        updater.relaunch();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // exit() only asks the event loop to end, so check() still resumes, resets running and
        // emits checkFinished().
        if (m_env.terminate)
            m_env.terminate();
        else
            QCoreApplication::exit(0);
        co_return;
    }

    QString message = describe(failure);
    // The downloaded release is either kept and shown to the user or discarded, so a failed
    // install does not just leave it behind.
    if (const auto kept = Updater::keepInDownloads(*app)) {
        if (m_env.desktop)
            m_env.desktop->revealFile(*kept);
        const auto error = updateErrorOf(failure);
        // The hint to move the release by hand is added for every failure except notWritable,
        // including exceptions that are not an UpdateError.
        if (!error || error->kind() != UpdateError::Case::notWritable)
            message += u"\n\nНовая версия лежит в «Загрузках» — перенесите её на место старой с заменой."_s;
    } else {
        Updater::discard(*app);
    }
    co_await alert(notInstalledTitle, message);
}

QCoro::Task<int> UpdateController::alert(UpdatePrompt *prompt)
{
    // Deleted prompts leave null entries; dropping them here keeps the list from growing with each
    // alert.
    m_prompts.removeAll(nullptr);
    // Listed so that the destructor can answer it and end the wait below.
    m_prompts.append(prompt);
    QPointer<QQuickWindow> shown =
        makeWindow(QLatin1StringView(alertFile), {{u"prompt"_s, QVariant::fromValue(prompt)}});
    // Without a window nobody could answer.
    int answer = UpdatePrompt::dismissed;
    // With no window the answer stays dismissed and nothing is awaited, so a question counts as
    // later.
    if (shown) {
        shown->setFlags(Qt::Dialog);
        shown->setModality(Qt::ApplicationModal);
        bringToFront(shown);
        // A press cannot slip by before this wait begins, because answer() only queues its
        // delivery. From here on only locals are used, as the controller may be in its destructor.
        answer = co_await qCoro(prompt, &UpdatePrompt::answered);
    }
    // The prompt goes with its window, after the bindings that read it.
    if (shown) {
        prompt->setParent(shown);
        shown->hide();
        shown->deleteLater();
    } else {
        prompt->deleteLater();
    }
    co_return answer;
}

QCoro::Task<void> UpdateController::alert(const QString &message, const QString &informativeText)
{
    co_await alert(okAlert(message, informativeText, this));
}

QQuickWindow *UpdateController::makeWindow(const QString &file, const QVariantMap &properties)
{
    if (!m_env.engine)
        return nullptr;
    // The component can be local: the object it creates outlives it and belongs to the caller.
    QQmlComponent component(m_env.engine, QUrl(file));
    QObject *made = component.createWithInitialProperties(properties);
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        qWarning("update window %s: %s", qPrintable(file), qPrintable(component.errorString()));
        // The root object may exist without being a window, and would leak here; deleting null
        // does nothing.
        delete made;
        return nullptr;
    }
    return window;
}

void UpdateController::bringToFront(QQuickWindow *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace kalvoro
