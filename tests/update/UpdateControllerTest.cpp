// The update controller with its real windows on a real display, the real updater against
// a loopback server, the settings file, and a file manager on a private session bus.

#include "UpdateTestSupport.h"

#include "app/SettingsStore.h"
#include "platform/desktop/QtDesktopServices.h"
#include "support/DBusPeer.h"
#include "support/EventLoop.h"
#include "support/devserver/DevServer.h"
#include "ui/QmlModules.h"
#include "ui/WindowHelpers.h"
#include "ui/theme/Theme.h"
#include "ui/update/DownloadProgress.h"
#include "ui/update/UpdateController.h"
#include "ui/update/UpdatePrompt.h"
#include "update/AppBundle.h"
#include "update/AppVersion.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Qt::StringLiterals;

// Readable texts in failures.
void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kalvoro::test {
namespace {

// The order matters: press() takes an index into this row, so 0 installs, 1 postpones and 2 skips
// the build.
const QString questionButtons[] = {u"Установить и перезапустить"_s, u"Позже"_s, u"Пропустить эту версию"_s};

// The desktop's file manager: remembers what it was asked to show.
class FileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Returns a copy made under the lock, so the caller can read it while another call is being
    // recorded.
    QStringList shown() const
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

public Q_SLOTS:
    // Qt exports the slot over D-Bus under its own name and argument types, so renaming it or
    // changing the signature would break the call. The second argument is the startup ID, which
    // the tests do not need.
    void ShowItems(const QStringList &uris, const QString &)
    {
        std::lock_guard lock(m_mutex);
        m_shown << uris;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_shown;
};

// A body that sends its first part, then waits until released (or the client leaves). The
// server may still call the body after the test has let go of the gate (a cancelled download is
// noticed only at the next write), so the body shares the gate's state instead of pointing at it.
class Gate
{
public:
    // The body is set here and not changed afterwards, so the stream may read it without the lock.
    explicit Gate(QByteArray body) : m_state(std::make_shared<State>()) { m_state->body = std::move(body); }
    // Opens the gate on every way out of a test, including a failed assertion, so a download still
    // waiting can run to its end.
    ~Gate() { release(); }

    // The declared length is that of the whole body, which lets the client work out a fraction
    // while half is still held back. With 1001 bytes, offset 0 sends 500, offset 500 waits for the
    // gate and then sends the other 501, and offset 1001 ends the stream.
    ScriptedResponse response()
    {
        ScriptedResponse r{200, {{"Content-Type", "application/zip"}}, {}};
        r.contentLength = std::size_t(m_state->body.size());
        r.stream = [state = m_state](std::size_t offset) -> std::optional<std::string> {
            const QByteArray &body = state->body;
            const std::size_t half = std::size_t(body.size()) / 2;
            if (offset >= std::size_t(body.size()))
                return std::nullopt;
            if (offset >= half) {
                std::unique_lock lock(state->mutex);
                // The wait is cut into 20 ms slices. An empty string means there is nothing to
                // send yet, which hands control back to the server instead of blocking its thread
                // until release.
                if (!state->released.wait_for(lock, std::chrono::milliseconds(20), [&] { return state->open; }))
                    return std::string();
                return body.mid(qsizetype(offset)).toStdString();
            }
            return body.left(qsizetype(half)).toStdString();
        };
        return r;
    }
    // The flag is changed under the mutex, so a stream about to sleep cannot miss the wake-up. The
    // gate stays open from then on, and later requests through it are not held.
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = true;
        m_state->released.notify_all();
    }

private:
    struct State
    {
        QByteArray body;
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
    };
    std::shared_ptr<State> m_state;
};

// Hidden windows are passed over, so a null result means either that the window does not exist or
// that it is not on screen.
QQuickWindow *shown(const QString &name)
{
    for (QWindow *window : QGuiApplication::topLevelWindows())
        if (window->objectName() == name && window->isVisible())
            return qobject_cast<QQuickWindow *>(window);
    return nullptr;
}

// Accepts null, and also gives null when the window has no such property.
UpdatePrompt *promptOf(QQuickWindow *alert)
{
    return alert ? alert->property("prompt").value<UpdatePrompt *>() : nullptr;
}

// Accepts null like promptOf(), so wait conditions can pass the result of shown() straight in
// before the window exists.
DownloadProgress *progressOf(QQuickWindow *window)
{
    return window ? window->property("progress").value<DownloadProgress *>() : nullptr;
}

// Tests publish a release, build a controller with make() and start a check. They then act as the
// user through waitForAlert(), press() and acknowledge(), and wait for the finished counter before
// looking at disk, settings and requests.
class UpdateControllerTest : public UpdateFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since root() and serverURL() below depend on it.
        UpdateFixture::SetUp();
        // The file manager peer needs a session bus, and a private one keeps the service name from
        // clashing with the desktop's own file manager.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        fileManagerPeer = std::make_unique<DBusPeer>(
            u"file-manager"_s, *fileManager, u"/org/freedesktop/FileManager1"_s, u"org.freedesktop.FileManager1"_s);
        settings = std::make_unique<SettingsStore>(root() + u"/config/Kalvoro/settings.json"_s);
        settings->setString(SettingsKey::serverURL, serverURL().toString());
        // The import path has to be in place before the controller loads its first window through
        // this engine.
        addModuleImportPath(engine);
        // The alerts come and go; the test's event loop must not end with them.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void TearDown() override
    {
        // Whatever a failed test left open is answered, so no task outlives the test.
        for (int i = 0; i < 10 && controller && controller->running(); ++i) {
            if (QQuickWindow *alert = shown(u"updateAlert"_s))
                promptOf(alert)->answer(UpdatePrompt::dismissed);
            if (auto *progress = progressOf(shown(u"updateProgress"_s)))
                progress->cancel();
            waitUntil([&] { return !controller->running(); }, std::chrono::seconds(2));
        }
        // The controller holds plain pointers to the engine, network, settings and desktop, so it
        // is destroyed while they are still alive. After that the network manager drops the
        // connections it kept open.
        controller.reset();
        network.clearConnectionCache();
    }

    // Each call stands for a new launch: the previous controller is replaced, while the settings
    // file, the request log and the counters carry on. Without a path the controller looks at the
    // fixture's installed bundle.
    UpdateController &make(std::optional<QString> bundlePath = std::nullopt)
    {
        UpdateController::Environment env;
        env.engine = &engine;
        env.network = &network;
        env.settings = settings.get();
        env.desktop = &desktop;
        // The flag is read at the moment the controller asks, so a test can start a recording in
        // the middle of an update.
        env.isBusy = [this] { return busy.load(); };
        env.bundlePath = bundlePath ? *bundlePath : installed();
        env.launchDelay = std::chrono::milliseconds(0);
        // Quitting is counted and not carried out, because a real exit would end the test process.
        env.terminate = [this] { ++terminated; };
        controller = std::make_unique<UpdateController>(std::move(env));
        // The counter belongs to the fixture, so it adds up over all controllers a test makes.
        QObject::connect(controller.get(), &UpdateController::checkFinished, [this] { ++finished; });
        return *controller;
    }

    // The version-2 release published with its archive, the download held back when asked.
    void publishRelease(const QString &notes = u"Котик стал быстрее.\nИ пушистее."_s, qint64 build = 2)
    {
        // The archive is kept in the fixture so that a test can serve the same bytes again behind
        // a Gate and still match the manifest.
        archive = releaseArchive();
        UpdateManifest m = manifestFor(archive);
        m.notes = notes;
        // The build number changes on its own; the version text stays the one that manifestFor()
        // sets.
        m.build = build;
        publish(archive, m);
    }

    // Runs until an alert shows; null if none comes.
    QQuickWindow *waitForAlert()
    {
        // The result of the wait is not needed: a timeout shows as a null window from the lookup
        // that follows.
        waitUntil([] { return shown(u"updateAlert"_s) != nullptr; });
        QQuickWindow *alert = shown(u"updateAlert"_s);
        if (alert && !QTest::qWaitForWindowExposed(alert))
            ADD_FAILURE() << "the alert never showed";
        return alert;
    }

    // Returns void because the fatal assertions need it, so a failure here does not stop the
    // calling test by itself.
    void press(QQuickWindow *alert, int button)
    {
        QQuickItem *item = findVisible(alert, u"alertButton"_s + QString::number(button));
        ASSERT_TRUE(item) << "no button " << button;
        // The window may be deleted once it is answered. The guarded pointer turns null then, and
        // the wait below accepts either a deleted or a hidden window.
        QPointer<QQuickWindow> pressed(alert);
        QTest::mouseClick(alert, Qt::LeftButton, {}, centre(item));
        // The answer arrives through the event loop; the alert goes with it.
        ASSERT_TRUE(waitUntil([&] { return !pressed || !pressed->isVisible(); }));
    }

    // The alert that shows: its message and text; answered with its one "OK".
    std::pair<QString, QString> acknowledge()
    {
        // With no alert the pair of empty strings differs from the texts the callers expect, so
        // their comparison fails too.
        QQuickWindow *alert = waitForAlert();
        if (!alert)
            return {};
        UpdatePrompt *prompt = promptOf(alert);
        EXPECT_EQ(prompt->buttons(), QStringList{u"OK"_s});
        // The texts are copied before the click, since the prompt may be gone with its window
        // afterwards.
        std::pair<QString, QString> texts{prompt->message(), prompt->informativeText()};
        press(alert, 0);
        return texts;
    }

    // The count is the running total since the fixture was made or the test last set it to 0, not
    // the number of checks by the current controller.
    bool waitForFinishedChecks(int count)
    {
        return waitUntil([&] { return finished >= count; });
    }

    // The path must match exactly; the count covers the whole test, whichever controller sent the
    // request.
    int requestsFor(const std::string &path) const
    {
        int n = 0;
        for (const RecordedRequest &request : server.requests())
            n += request.path == path ? 1 : 0;
        return n;
    }

    // Declaration order matters here, as members are destroyed in reverse: the peer goes before
    // the object it exports, and the controller before everything it points to.
    std::unique_ptr<FileManager> fileManager = std::make_unique<FileManager>();
    std::unique_ptr<DBusPeer> fileManagerPeer;
    std::unique_ptr<SettingsStore> settings;
    QQmlEngine engine;
    QtDesktopServices desktop;
    std::atomic_bool busy = false;
    int terminated = 0;
    int finished = 0;
    QByteArray archive;
    std::unique_ptr<UpdateController> controller;
};

// The boundary is exactly 1: 0.999 still reads as downloading. The last case, 1.5, is cut down to
// 1.0, which the check after the loop reads back.
TEST(DownloadProgressTest, TheTextSwitchesToCheckingWhenEveryByteIsIn)
{
    DownloadProgress progress(u"2.1"_s);
    const struct
    {
        double fraction;
        QString text;
    } cases[] = {
        {0, u"Скачиваю Kalvoro 2.1…"_s},    {0.5, u"Скачиваю Kalvoro 2.1…"_s},    {0.999, u"Скачиваю Kalvoro 2.1…"_s},
        {1, u"Проверяю и устанавливаю…"_s}, {1.5, u"Проверяю и устанавливаю…"_s},
    };
    for (const auto &c : cases) {
        progress.setFraction(c.fraction);
        EXPECT_EQ(progress.text(), c.text) << c.fraction;
    }
    EXPECT_EQ(progress.fraction(), 1.0);
    // Reaching the end does not cancel the token; an explicit cancel() does.
    EXPECT_FALSE(progress.token().isCancelled());
    progress.cancel();
    EXPECT_TRUE(progress.cancelled());
    EXPECT_TRUE(progress.token().isCancelled());
}

TEST_F(UpdateControllerTest, TheQuestionShowsTheReleaseAndLaterDoesNothing)
{
    publishRelease();
    make().checkNow();
    QQuickWindow *alert = waitForAlert();
    ASSERT_TRUE(alert);
    UpdatePrompt *prompt = promptOf(alert);
    EXPECT_EQ(prompt->message(), u"Котик принёс обновление: Kalvoro 2.0"_s);
    EXPECT_EQ(prompt->informativeText(),
              u"Сейчас у вас 1.0. Установка займёт минуту, потом приложение перезапустится."_s);
    // The whole list is compared, so a changed order fails here and not as a wrong click later.
    EXPECT_EQ(prompt->buttons(), QStringList(std::begin(questionButtons), std::end(questionButtons)));
    EXPECT_EQ(alert->modality(), Qt::ApplicationModal);
    QQuickItem *notes = findVisible(alert, u"releaseNotes"_s);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->size(), QSizeF(360, 140));
    QQuickItem *text = findVisible(alert, u"releaseNotesText"_s);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->property("text").toString(), u"Котик стал быстрее.\nИ пушистее."_s);
    EXPECT_TRUE(text->property("readOnly").toBool());
    EXPECT_TRUE(text->property("selectByMouse").toBool());

    // A second check while this one asks is turned away.
    controller->checkNow();
    // The flag alone does not show that the second call was refused. The later counts do: one
    // finished check and one manifest request.
    EXPECT_TRUE(controller->running());

    press(alert, 1);
    ASSERT_TRUE(waitForFinishedChecks(1));
    EXPECT_FALSE(shown(u"updateAlert"_s));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(requestsFor("/v1/app/linux/latest"), 1);
    EXPECT_EQ(requestsFor("/files/Kalvoro-2.zip"), 0);
    // Postponing must not be stored as skipping, or the next launch would stay silent.
    EXPECT_FALSE(settings->contains(SettingsKey::updateSkippedBuild));
    expectInstalledUntouched();
}

TEST_F(UpdateControllerTest, AReleaseWithoutNotesHasNoNotesView)
{
    publishRelease(QString());
    make().checkNow();
    QQuickWindow *alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_FALSE(findVisible(alert, u"releaseNotes"_s));
    // Closing the window without pressing a button counts as a refusal: the check finishes and
    // nothing is installed.
    alert->close();
    EXPECT_TRUE(waitForFinishedChecks(1));
    EXPECT_EQ(terminated, 0);
    expectInstalledUntouched();
}

TEST_F(UpdateControllerTest, ASkippedBuildIsSilentAtLaunchButOfferedByTheMenuAndALaterBuildAgain)
{
    publishRelease();
    UpdateController &updates = make();
    updates.scheduleLaunchCheck();
    QQuickWindow *alert = waitForAlert();
    ASSERT_TRUE(alert);
    press(alert, 2);
    ASSERT_TRUE(waitForFinishedChecks(1));
    // The build number is what gets stored, not the version text, and the later launches compare
    // against it.
    EXPECT_EQ(settings->intValue(SettingsKey::updateSkippedBuild), 2);

    // The next launch: the same build is not offered.
    make().scheduleLaunchCheck();
    ASSERT_TRUE(waitForFinishedChecks(2));
    EXPECT_FALSE(shown(u"updateAlert"_s));
    // The manifest is still fetched for a skipped build, because the build number is known only
    // after reading it. The silence comes from the comparison.
    EXPECT_EQ(requestsFor("/v1/app/linux/latest"), 2);
    // Scheduled once per controller.
    controller->scheduleLaunchCheck();
    EXPECT_TRUE(controller->launchCheckScheduled());

    // The menu asks anyway.
    controller->checkNow();
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(promptOf(alert)->message(), u"Котик принёс обновление: Kalvoro 2.0"_s);
    // Postponing a build that was skipped earlier leaves the stored number as it is.
    press(alert, 1);
    ASSERT_TRUE(waitForFinishedChecks(3));
    EXPECT_EQ(requestsFor("/v1/app/linux/latest"), 3);

    // A later build is offered at launch again.
    publishRelease(u"Ещё быстрее."_s, 3);
    make().scheduleLaunchCheck();
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(promptOf(alert)->notes(), u"Ещё быстрее."_s);
    press(alert, 1);
    ASSERT_TRUE(waitForFinishedChecks(4));
    // The stored number is still 2, as build 3 was postponed and not skipped.
    EXPECT_EQ(settings->intValue(SettingsKey::updateSkippedBuild), 2);
}

// Cancelling ends the download quietly, by the button or by Escape.
TEST_F(UpdateControllerTest, CancellingTheDownloadShowsNothingAndInstallsNothing)
{
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Отменить");
        archive = releaseArchive();
        Gate gate(archive);
        publish(archive, manifestFor(archive));
        // This comes after publish(), so that the held-back response takes the place of the
        // complete one on the same path.
        server.serve("GET", "/files/Kalvoro-2.zip", gate.response());
        // The counter keeps running over both rounds, so each round waits for it to grow past its
        // own starting value.
        const int before = finished;
        make().checkNow();
        QQuickWindow *alert = waitForAlert();
        ASSERT_TRUE(alert);
        press(alert, 0);

        ASSERT_TRUE(waitUntil([] { return shown(u"updateProgress"_s) != nullptr; }));
        QQuickWindow *window = shown(u"updateProgress"_s);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_EQ(window->size(), QSize(340, 110));
        EXPECT_EQ(window->title(), u"Обновление Kalvoro"_s);
        DownloadProgress *progress = progressOf(window);
        // The first half arrives at once and the gate keeps the second, so the fraction settles
        // between 0 and 1 and the cancel is sure to hit a running download.
        ASSERT_TRUE(waitUntil([&] { return progress->fraction() > 0; }));
        EXPECT_LT(progress->fraction(), 1.0);
        EXPECT_EQ(texts(window, u"progressText"_s), QStringList{u"Скачиваю Kalvoro 2.0…"_s});

        if (escape) {
            // Key presses go to the active window, so Escape has to wait for activation; the mouse
            // click does not.
            window->requestActivate();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"progressCancel"_s)));
        }
        ASSERT_TRUE(waitUntil([&] { return finished > before; }));
        // Neither window may remain: a cancel is the user's own choice and is not reported as an
        // error.
        EXPECT_FALSE(shown(u"updateProgress"_s));
        EXPECT_FALSE(shown(u"updateAlert"_s));
        EXPECT_EQ(terminated, 0);
        expectInstalledUntouched();
    }
}

TEST_F(UpdateControllerTest, ARecordingRefusesTheInstallBeforeAndAfterTheDownload)
{
    // Recording when the user agrees: nothing is downloaded.
    publishRelease();
    // Set before the check, so the recording is already running when the install button is
    // pressed.
    busy = true;
    make().checkNow();
    QQuickWindow *alert = waitForAlert();
    ASSERT_TRUE(alert);
    press(alert, 0);
    EXPECT_EQ(acknowledge(), std::make_pair(u"Сейчас идёт запись"_s,
                                            u"Остановите запись и выберите «Проверить обновления…» в меню Kalvoro."_s));
    ASSERT_TRUE(waitForFinishedChecks(1));
    // The archive was not requested, so the refusal came before the download and not after it.
    EXPECT_EQ(requestsFor("/files/Kalvoro-2.zip"), 0);
    EXPECT_FALSE(shown(u"updateProgress"_s));

    // A recording started during the download: downloaded and checked, not installed.
    busy = false;
    // A new gate over the same bytes, which still fit the manifest published above.
    Gate gate(archive);
    server.serve("GET", "/files/Kalvoro-2.zip", gate.response());
    controller->checkNow();
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    press(alert, 0);
    ASSERT_TRUE(waitUntil([] { return progressOf(shown(u"updateProgress"_s)) != nullptr; }));
    DownloadProgress *progress = progressOf(shown(u"updateProgress"_s));
    QStringList seen;
    // Every text change is recorded, because the window closes too soon after the last byte to be
    // read reliably.
    QObject::connect(progress, &DownloadProgress::fractionChanged, [&] { seen << progress->text(); });
    // The recording has to start before the gate opens. The other way round, the download could
    // finish and install before the flag is seen.
    busy = true;
    gate.release();
    EXPECT_EQ(
        acknowledge(),
        std::make_pair(
            u"Сейчас идёт запись"_s,
            u"Обновление скачано, но установится после записи — проверьте обновления ещё раз, когда закончите."_s));
    ASSERT_TRUE(waitForFinishedChecks(2));
    // The last recorded text shows that the download reached its end before the refusal. With
    // nothing recorded, value() gives an empty string and the comparison fails cleanly.
    EXPECT_EQ(seen.value(seen.size() - 1), u"Проверяю и устанавливаю…"_s);
    EXPECT_EQ(terminated, 0);
    expectInstalledUntouched();
    // The refused release leaves nothing in the downloads folder, unlike the unwritable folder
    // case, where it is kept for the user.
    EXPECT_TRUE(entriesOf(downloads()).isEmpty());
}

TEST_F(UpdateControllerTest, AnUnwritableApplicationFolderLeavesTheReleaseInDownloadsAndShowsIt)
{
    publishRelease();
    // Locked after the release is published and for the rest of the test. Where permissions cannot
    // be enforced the test is skipped, as the install would simply succeed.
    UnwritableFolder locked(applications());
    if (!locked.active())
        GTEST_SKIP() << "cannot make a folder unwritable here (" << locked.how().toStdString() << ")";
    make().checkNow();
    QQuickWindow *alert = waitForAlert();
    ASSERT_TRUE(alert);
    press(alert, 0);
    const auto [message, text] = acknowledge();
    EXPECT_EQ(message, u"Обновление не установилось"_s);
    // Two comparisons of one text: this one ties the alert to the updater's own error, the next
    // fixes the wording the user reads.
    EXPECT_EQ(text, UpdateError::notWritable(u"Applications"_s).description());
    EXPECT_EQ(
        text,
        u"Нет прав на запись в папку «Applications». Новая версия лежит в «Загрузках» — перенесите её на место старой вручную."_s);
    ASSERT_TRUE(waitForFinishedChecks(1));

    const QString kept = downloads() + u"/Kalvoro.app"_s;
    // Opening the kept copy shows that it is a complete version 2 bundle the user can move by
    // hand.
    const auto bundle = AppBundle::open(kept);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(AppVersion::bundle(*bundle), (AppVersion{u"2.0"_s, 2}));
    // The request crosses the session bus and may arrive after the check has finished, so it is
    // waited for.
    ASSERT_TRUE(waitUntil([&] { return !fileManager->shown().isEmpty(); }));
    // The file manager interface takes URIs, not paths, so special characters have to be
    // percent-encoded.
    EXPECT_EQ(fileManager->shown(), QStringList{QUrl::fromLocalFile(kept).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(terminated, 0);
    expectInstalledUntouched();
}

// What a check that finds nothing to offer says: only when the user asked.
TEST_F(UpdateControllerTest, NothingToOfferIsToldOnlyWhenAsked)
{
    // An existing folder that is not an application bundle, which leaves the controller without an
    // updater.
    const QString notABundle = root() + u"/build/kalvoro"_s;
    QDir().mkpath(notABundle);
    // Each case runs twice on one controller: at launch, where it must stay silent, and from the
    // menu, where it must show the given message and text.
    const struct
    {
        const char *name;
        ScriptedResponse manifest;
        bool bundle;
        QString message;
        QString text;
    } cases[] = {
        {"no release",
         {404, {}, ""},
         true,
         u"У вас последняя версия"_s,
         u"Kalvoro 1.0 — свежее не бывает. Котик доволен."_s},
        {"server failure",
         {500, {}, ""},
         true,
         u"Не удалось проверить обновления"_s,
         u"Сервер обновлений ответил 500. Попробуйте позже."_s},
        {"unreadable manifest", ScriptedResponse::json("{}"), true, u"Не удалось проверить обновления"_s,
         u"Сервер прислал непонятное описание обновления."_s},
        {"no updater",
         {404, {}, ""},
         false,
         u"Обновления недоступны"_s,
         u"Эта сборка запущена не из Kalvoro.app, ей нечего обновлять."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("GET", "/v1/app/linux/latest", c.manifest);
        // The controller is new in each case but the counter is not, so it starts again from 0.
        finished = 0;
        make(c.bundle ? installed() : notABundle).scheduleLaunchCheck();
        ASSERT_TRUE(waitForFinishedChecks(1));
        EXPECT_FALSE(shown(u"updateAlert"_s));

        controller->checkNow();
        EXPECT_EQ(acknowledge(), std::make_pair(c.message, c.text));
        ASSERT_TRUE(waitForFinishedChecks(2));
        // Updating is possible whenever there is a bundle, even if the server has just failed.
        EXPECT_EQ(controller->canUpdate(), c.bundle);
    }
    expectInstalledUntouched();
}

// Returns standard output alone. A crash sets the status to -1, and callers that do not care about
// the status may leave the pointer out.
QByteArray runTool(const QString &program, const QStringList &arguments, int *status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(120'000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// The whole road in the real application: a version-1 Kalvoro.app made here finds version 2
// (made with the release tool, described by the development service) at its launch check,
// the user presses Return on the question, and the relaunched version 2 tells its version.
TEST_F(UpdateControllerTest, TheApplicationUpdatesItselfFromTheDevelopmentService)
{
    const QString tool = QStringLiteral(KALVORO_RELEASE_TOOL);
    const QString keyFile = root() + u"/update.key"_s;
    int status = -1;
    const QString publicKeyText = QString::fromLatin1(runTool(tool, {u"keygen"_s, keyFile}, &status).trimmed());
    ASSERT_EQ(status, 0);

    const QString v1 = root() + u"/Road/Kalvoro.app"_s;
    ASSERT_NO_FATAL_FAILURE(writeVersionOneRunning(v1, QStringLiteral(KALVORO_APP)));
    runTool(tool, {u"set-key"_s, v1, publicKeyText}, &status);
    ASSERT_EQ(status, 0);

    const QString v2 = root() + u"/release/Kalvoro.app"_s;
    BundleSpec two;
    // The script copies the Info.json of the bundle it was started from, so the marker tells which
    // version really ran.
    two.executable = "#!/bin/sh\ncat \"$(dirname \"$0\")/../Info.json\" > \"$KALVORO_TEST_MARKER\"\n";
    writeBundle(v2, two);
    const QString zip = root() + u"/release/Kalvoro-2.0.zip"_s;
    const QString manifest = root() + u"/release/latest.json"_s;
    // The steps depend on each other: the key must be in the bundle before signing, the signature
    // before packing, and the archive must exist before the manifest describes it. The loop stops
    // at the first step that fails.
    for (const QStringList &step :
         {QStringList{u"set-key"_s, v2, publicKeyText}, QStringList{u"sign"_s, v2, u"--key-file"_s, keyFile},
          QStringList{u"pack"_s, v2, zip},
          QStringList{u"manifest"_s, v2, zip, u"--download-url"_s, server.url("/files/Kalvoro-2.0.zip").toString(),
                      u"--key-file"_s, keyFile, u"--output"_s, manifest}}) {
        runTool(tool, step, &status);
        ASSERT_EQ(status, 0) << step.join(u' ').toStdString();
    }
    server.serve("GET", "/files/Kalvoro-2.0.zip", {200, {}, readFile(zip).toStdString()});
    // Two servers take part: the development service answers with the manifest, while the archive
    // comes from the scripted server, whose absolute URL the manifest carries.
    DevServer service(DevServer::Options{.releaseManifest = manifest});
    // The application is started without arguments, so the server address has to reach it through
    // the settings file, written before it starts.
    settings->setString(SettingsKey::serverURL, service.baseURL().toString());

    const QString marker = root() + u"/relaunched.json"_s;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"KALVORO_TEST_MARKER"_s, marker);
    environment.insert(u"KALVORO_HOME"_s, root() + u"/library"_s);
    // A socket path that does not exist keeps the application away from the machine's real sound
    // server.
    environment.insert(u"PULSE_SERVER"_s, u"unix:/nonexistent/kalvoro-test"_s);
    // Software rendering lets the windows draw on a display without a GPU.
    environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    // A leak report at exit would change the exit code, which is compared with 0 below.
    environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=0"_s);
    // Off the test's bus: no keyring is started on the machine's behalf.
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    QProcess app;
    app.setProcessEnvironment(environment);
    // The child's errors go straight to the test's output, where they help to explain a timeout.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(v1 + u"/Contents/bin/kalvoro"_s);
    ASSERT_TRUE(app.waitForStarted());

    // The launch check's question, answered with Return (its default button).
    const QByteArray found = runTool(
        u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--name"_s, u"Котик принёс обновление: Kalvoro 2.0"_s}, &status);
    ASSERT_EQ(status, 0) << "no question window";
    // The search prints one window ID per line, and the first match is used.
    const QString window = QString::fromLatin1(found.split('\n').value(0));
    // Without focus on the question, Return would go to whichever window has it.
    runTool(u"xdotool"_s, {u"windowfocus"_s, u"--sync"_s, window}, &status);
    runTool(u"xdotool"_s, {u"key"_s, u"--clearmodifiers"_s, u"Return"_s}, &status);
    ASSERT_EQ(status, 0);

    ASSERT_TRUE(app.waitForFinished(120'000)) << "version 1 did not end";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The shell creates the marker before cat fills it, so existence alone could mean an empty
    // file.
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo::exists(marker) && !readFile(marker).isEmpty(); }, std::chrono::seconds(60)))
        << "version 2 never ran";
    const QJsonObject info = QJsonDocument::fromJson(readFile(marker)).object();
    EXPECT_EQ(info.value(u"CFBundleShortVersionString"_s).toString(), u"2.0"_s);
    EXPECT_EQ(info.value(u"CFBundleVersion"_s).toString(), u"2"_s);
    const auto installedNow = AppBundle::open(v1);
    ASSERT_TRUE(installedNow);
    EXPECT_EQ(AppVersion::bundle(*installedNow), (AppVersion{u"2.0"_s, 2}));
    // Nothing but the application may remain in its folder: no backup and no half-installed copy.
    EXPECT_EQ(entriesOf(root() + u"/Road"_s), QStringList{u"Kalvoro.app"_s});
}

// Pictures of the question, the progress window and an alert in both appearances, for a
// person to look at: written only when KALVORO_SCREENSHOTS names a folder.
TEST_F(UpdateControllerTest, SavesScreenshotsWhenAsked)
{
    const QString folder = qEnvironmentVariable("KALVORO_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    QDir().mkpath(folder);
    archive = releaseArchive();
    // One gate serves both rounds and is not opened inside the loop, so each progress picture
    // shows a half-finished download.
    Gate gate(archive);
    UpdateManifest m = manifestFor(archive);
    m.notes = u"• Котик стал быстрее и внимательнее к тихим голосам.\n• Заметки в хранилище пишутся сразу после "
              u"сводки.\n• Исправлена запись, если наушники подключили посреди встречи.\n• Меню в трее "
              u"показывает время записи."_s;
    publish(archive, m);
    server.serve("GET", "/files/Kalvoro-2.zip", gate.response());
    for (const bool dark : {false, true}) {
        const QString look = dark ? u"dark"_s : u"light"_s;
        // The theme exists once the first window has imported it; it starts light.
        if (auto *theme = engine.singletonInstance<Theme *>(qmlTypeId("Kalvoro.Theme", 1, 0, "Theme")))
            theme->setDark(dark);
        else
            ASSERT_FALSE(dark);
        // A failed assertion leaves this lambda but not the test, which carries on with the next
        // step.
        const auto shoot = [&](QQuickWindow *window, const QString &name) {
            ASSERT_TRUE(window);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            // A short pause lets the window finish drawing and animating before it is captured.
            spin(std::chrono::milliseconds(400));
            window->grabWindow().save(folder + u"/update-"_s + name + u'-' + look + u".png"_s);
        };
        finished = 0;
        make().checkNow();
        QQuickWindow *alert = waitForAlert();
        shoot(alert, u"question"_s);
        press(alert, 0);
        ASSERT_TRUE(waitUntil([] { return progressOf(shown(u"updateProgress"_s)) != nullptr; }));
        ASSERT_TRUE(waitUntil([] { return progressOf(shown(u"updateProgress"_s))->fraction() > 0; }));
        shoot(shown(u"updateProgress"_s), u"progress"_s);
        // Cancelling ends the first check, so the controller is free to run the next one.
        progressOf(shown(u"updateProgress"_s))->cancel();
        ASSERT_TRUE(waitForFinishedChecks(1));
        // A failing manifest is a quick way to get a plain alert from a check the user asked for.
        server.serve("GET", "/v1/app/linux/latest", {500, {}, ""});
        controller->checkNow();
        shoot(waitForAlert(), u"alert"_s);
        press(shown(u"updateAlert"_s), 0);
        ASSERT_TRUE(waitForFinishedChecks(2));
        // Puts the working manifest back in place of the 500, or the dark round would get no
        // question. The gated archive follows, as publish() registers the complete one again.
        publish(archive, m);
        server.serve("GET", "/files/Kalvoro-2.zip", gate.response());
    }
}

} // namespace
} // namespace kalvoro::test

#include "UpdateControllerTest.moc"
