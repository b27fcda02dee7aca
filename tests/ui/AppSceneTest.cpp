/*
 * Opens the application scene against a scripted local server and checks which screen it shows,
 * how the window is sized, how the error banner behaves and how the appearance spreads to open
 * windows. A test usually sets the account status first, because the server answers from the
 * shared `user` record, then calls `open`, and then either acts with the mouse or pushes state
 * into the model through `AppModelHarness`. Results that need the event loop are awaited with
 * `waitUntil`; those checked directly are required to hold as soon as the call returns. The last
 * test writes pictures and asserts little.
 */
#include "ui/app/AppScene.h"
#include "platform/ColorSchemeSource.h"
#include "server/WireRecords.h"
#include "support/AppModelHarness.h"
#include "support/LoopbackHttpServer.h"
#include "ui/SceneFixture.h"
#include "ui/app/RootRoute.h"
#include "ui/app/TrayIcon.h"
#include "ui/banner/ProblemBanner.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/Palette.h"
#include "json/JsonSchema.h"

#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// The desktop's colour-scheme preference, as the test sets it.
class DesktopPreference : public ColorSchemeSource
{
public:
    bool prefersDark() const override { return dark; }
    // Changes the preference and tells the listeners, as a desktop does while the program runs.
    // Writing `dark` directly changes the answer without the signal, which is enough only before
    // an `Appearance` is built on it.
    void set(bool prefersDark)
    {
        dark = prefersDark;
        Q_EMIT changed();
    }
    bool dark = false;
};

class AppSceneTest : public SceneFixture
{
protected:
    // Points the fixture at the local server and scripts the two requests it answers, before any
    // scene exists. Derived fixtures and tests change the account afterwards through `setStatus`.
    AppSceneTest()
    {
        useService(baseURL());
        user.id = u"u1"_s;
        user.displayName = u"Аня"_s;
        user.quota.limitSeconds = 3600;
        user.quota.periodStart = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
        // The answer is encoded from `user` at the time of each request, so a status set later
        // shows in the next reply. The lock is held because the handler and the test may run on
        // different threads.
        server.on("GET", "/v1/me", [this](const RecordedRequest &) {
            std::lock_guard lock(mutex);
            return ScriptedResponse::json(json::encode(user).toStdString());
        });
        // An empty list, so no recording gets a remote state from the server; the tests that want
        // one set it in the model.
        server.on("GET", "/v1/transcripts", [](const RecordedRequest &) {
            return ScriptedResponse::json(json::encode(TranscriptList{}).toStdString());
        });
    }

    QUrl baseURL() const { return server.url("/v1"); }

    // Changes what the next account request returns and nothing in the model. Call it before
    // `open` for the status to be in the first reply.
    void setStatus(UserStatus status)
    {
        std::lock_guard lock(mutex);
        user.status = status;
    }

    // With `signedIn` the scene starts from a stored session and so asks the server for the
    // account; without it the scene starts signed out. The desktop preference is passed by
    // pointer, so changes to the member reach the open scene.
    void open(bool signedIn)
    {
        ASSERT_NO_FATAL_FAILURE(
            openScene({.signIn = signedIn ? SignIn::storedSession : SignIn::no, .colorScheme = &preference}));
    }

    QColor windowColour() const { return window->color(); }

    LoopbackHttpServer server;
    std::mutex mutex;
    User user;
    DesktopPreference preference;
};

// Tries the routing rule alone, without a window. Sign-in state is judged first: an undecided
// state is loading even with an approved user. Then a missing user counts as the library, and a
// status other than approved gives the pending screen unless it was dismissed.
TEST(RootRouteTest, ScreenForEachSignInState)
{
    // The other users are copies that differ in status only, so a different screen can come from
    // nothing else.
    User approved;
    approved.status = UserStatus::approved;
    User pending = approved;
    pending.status = UserStatus::pending;
    User rejected = approved;
    rejected.status = UserStatus::rejected;
    User blocked = approved;
    blocked.status = UserStatus::blocked;
    const AuthState signedIn{AuthState::signedIn, {}, {}};
    const struct
    {
        AuthState auth;
        std::optional<User> me;
        bool dismissed;
        RootRoute::Screen screen;
    } cases[] = {
        {AuthState{}, approved, false, RootRoute::Loading},
        {AuthState{AuthState::signedOut, {}, {}}, std::nullopt, false, RootRoute::SignIn},
        {AuthState::waiting(QUrl(u"https://t.me/bot"_s), {}), std::nullopt, true, RootRoute::SignIn},
        {signedIn, std::nullopt, false, RootRoute::Library},
        {signedIn, approved, false, RootRoute::Library},
        {signedIn, pending, false, RootRoute::Pending},
        {signedIn, rejected, false, RootRoute::Pending},
        {signedIn, blocked, false, RootRoute::Pending},
        {signedIn, blocked, true, RootRoute::Library},
    };
    // The sign-in kind is printed as a number on failure, because the rows have no names of their
    // own.
    for (const auto &c : cases)
        EXPECT_EQ(RootRoute::screenFor(c.auth, c.me, c.dismissed), c.screen) << int(c.auth.kind);
}

TEST_F(AppSceneTest, TheWindowIsTheLibraryWindow)
{
    open(false);
    EXPECT_EQ(window->objectName(), u"library"_s);
    EXPECT_EQ(window->title(), u"Kalvoro"_s);
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    // Without a tray the window is the application.
    EXPECT_FALSE(scene->hasTray());
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(AppSceneTest, TheScreensBeforeTheLibraryHaveAWindowOfTheirOwnSize)
{
    setStatus(UserStatus::pending);
    open(false);
    User pending;
    pending.status = UserStatus::pending;
    User approved;
    approved.status = UserStatus::approved;
    const AuthState signedIn{AuthState::signedIn, {}, {}};
    const struct
    {
        AuthState auth;
        std::optional<User> me;
        QString screen;
    } cases[] = {
        {AuthState{AuthState::signedOut, {}, {}}, std::nullopt, u"signInScreen"_s},
        {signedIn, approved, u"libraryView"_s},
        {AuthState{}, std::nullopt, u"loadingScreen"_s},
        {signedIn, pending, u"pendingScreen"_s},
        {AuthState::waiting(QUrl(u"https://t.me/bot"_s), QDateTime::currentDateTimeUtc().addSecs(300)), std::nullopt,
         u"signInScreen"_s},
        {signedIn, approved, u"libraryView"_s},
    };
    // Starts empty, which marks the first visit to the library. That visit expects 1200 × 760 and
    // leaves the window at 1000 × 700; the second visit, after three small screens, expects 1000 ×
    // 700.
    QSize resized;
    for (const auto &c : cases) {
        // The route depends on both values, and between the two calls it may pass through another
        // screen. Only the state after both is awaited.
        AppModelHarness(*model).setAuth(c.auth);
        AppModelHarness(*model).setMe(c.me);
        ASSERT_TRUE(waitUntil([&] { return screen() == c.screen; })) << screen().toStdString();
        QQuickItem *routed = findVisible(window, c.screen);
        if (c.screen == u"libraryView") {
            EXPECT_TRUE(waitUntil([&] { return window->minimumSize() == QSize(920, 560); }));
            // The small screens pin the maximum size, so this shows that the limit was lifted
            // again on the way to the library.
            EXPECT_GT(window->maximumWidth(), 10000);
            // First at its starting size, then at whatever size it was left at.
            const QSize expected = resized.isEmpty() ? QSize(1200, 760) : resized;
            EXPECT_TRUE(waitUntil([&] { return window->size() == expected; }))
                << window->width() << "x" << window->height();
            resized = QSize(1000, 700);
            window->resize(resized);
            // A resize goes through the window system, so it must have landed before the next row
            // switches the screen; otherwise the size to be remembered might not be the new one.
            ASSERT_TRUE(waitUntil([&] { return window->size() == resized; }));
        } else {
            // The screen gets exactly 360 × 460, and the window cannot be resized.
            EXPECT_TRUE(waitUntil([&] { return routed->size() == QSizeF(360, 460); }))
                << routed->width() << "x" << routed->height() << " " << c.screen.toStdString();
            // Equal limits are what make the window fixed. The height of 460 is asked of the
            // screen inside it and not of the window, for which only the width is compared with a
            // number.
            EXPECT_EQ(window->minimumSize(), window->maximumSize());
            EXPECT_EQ(window->size(), window->minimumSize());
            EXPECT_EQ(window->width(), 360);
        }
    }
}

TEST_F(AppSceneTest, SignedOutShowsSignInAndTheSpinnerWhileUndecided)
{
    open(false);
    ASSERT_TRUE(waitUntil([&] { return screen() == u"signInScreen"; })) << screen().toStdString();
    // A default state is neither signed in nor signed out, and the scene has to wait for the
    // decision.
    AppModelHarness(*model).setAuth(AuthState{});
    ASSERT_TRUE(waitUntil([&] { return screen() == u"loadingScreen"; })) << screen().toStdString();
    // `value(0)` gives null for a screen without children, so the assertion below fails cleanly
    // where an index would run past the end.
    QQuickItem *spinner = findVisible(window, u"loadingScreen"_s)->childItems().value(0);
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->size(), QSizeF(360, 460));
}

TEST_F(AppSceneTest, SignedInRoutesByTheUsersStatus)
{
    // Set before the scene opens, so that the first account reply already says blocked.
    setStatus(UserStatus::blocked);
    open(true);
    ASSERT_TRUE(waitUntil([&] { return screen() == u"pendingScreen"; })) << screen().toStdString();

    // Continuing shows the library for as long as the window lives.
    QQuickItem *next = findVisible(window, u"pendingContinue"_s);
    ASSERT_TRUE(next);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(next));
    ASSERT_TRUE(waitUntil([&] { return screen() == u"libraryView"; })) << screen().toStdString();

    // The user record not loaded yet: the library, whatever the flag.
    AppModelHarness(*model).setMe(std::nullopt);
    EXPECT_EQ(screen(), u"libraryView"_s);
}

TEST_F(AppSceneTest, AnApprovedUserSeesTheLibrary)
{
    setStatus(UserStatus::approved);
    open(true);
    // The library also shows while the user is not loaded yet. Waiting for the user first makes
    // the next check speak about an approved user and not about a missing one.
    ASSERT_TRUE(waitUntil([&] { return model->me().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return screen() == u"libraryView"; })) << screen().toStdString();

    // Blocked later: the pending screen returns until the user continues again.
    User blocked = *model->me();
    blocked.status = UserStatus::blocked;
    AppModelHarness(*model).setMe(blocked);
    EXPECT_TRUE(waitUntil([&] { return screen() == u"pendingScreen"; })) << screen().toStdString();
}

TEST_F(AppSceneTest, TheBannerOverlaysEveryScreenAndCloses)
{
    setStatus(UserStatus::pending);
    open(true);
    ASSERT_TRUE(waitUntil([&] { return screen() == u"pendingScreen"; }));
    // The pending screen is already up for the first round, and the later rounds change the
    // sign-in state to reach theirs. Each round ends with the banner gone, so the next one starts
    // without it.
    for (const QString &shown : {u"pendingScreen"_s, u"signInScreen"_s, u"loadingScreen"_s}) {
        if (shown == u"signInScreen")
            AppModelHarness(*model).setAuth(AuthState{AuthState::signedOut, {}, {}});
        if (shown == u"loadingScreen")
            AppModelHarness(*model).setAuth(AuthState{});
        ASSERT_TRUE(waitUntil([&] { return screen() == shown; })) << screen().toStdString();
        AppModelHarness(*model).setProblem(UserFacingError(u"Не удалось сохранить"_s, u"Проверьте диск"_s));
        ASSERT_TRUE(waitUntil([&] {
            return texts(window, u"bannerTitle"_s) == QStringList{u"Не удалось сохранить"_s};
        })) << shown.toStdString();
        EXPECT_EQ(texts(window, u"bannerHint"_s), QStringList{u"Проверьте диск"_s});
        QQuickItem *banner = findVisible(window, u"banner"_s);
        ASSERT_TRUE(banner);
        // Settled at the bottom edge, inside the window; the window changes size between the
        // screens, and under load the display server's answer to that may come a little later.
        const auto area = [&] { return banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height())); };
        // Full opacity shows that the banner has finished appearing; its position is measured in
        // the same condition, so both must hold together.
        EXPECT_TRUE(waitUntil([&] { return banner->opacity() == 1.0 && area().bottom() <= window->height(); }))
            << shown.toStdString() << ": " << area().bottom() << " in " << window->height();
        EXPECT_GT(area().top(), window->height() / 2.0) << shown.toStdString();
        // No details: no toggle.
        EXPECT_FALSE(findVisible(window, u"bannerDetailsToggle"_s));

        // The model drops the problem before the banner has left the screen, so from here on the
        // banner can't take its words from the model.
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"bannerClose"_s)));
        EXPECT_TRUE(waitUntil([&] { return !model->problem(); })) << shown.toStdString();
        // It keeps its words while it slides away.
        int framesSliding = 0;
        // The condition does the checking as well: each poll that still finds the banner compares
        // its texts and asks to be called again, and the wait ends when the banner is gone.
        EXPECT_TRUE(waitUntil([&] {
            if (!findVisible(window, u"banner"_s))
                return true;
            ++framesSliding;
            EXPECT_EQ(texts(window, u"bannerTitle"_s), QStringList{u"Не удалось сохранить"_s});
            EXPECT_EQ(texts(window, u"bannerHint"_s), QStringList{u"Проверьте диск"_s});
            return false;
        }));
        // Without at least one poll that saw the banner leaving, the text checks above would have
        // passed without being run.
        EXPECT_GT(framesSliding, 0);
    }
}

TEST_F(AppSceneTest, TheBannerGoesAwayByItselfUnlessItsDetailsAreOpen)
{
    open(false);
    auto *banner = window->findChild<ProblemBanner *>();
    ASSERT_TRUE(banner);
    // Shortens the wait so that the test need not sit through the usual one. The pause of 800 ms
    // further down is measured against these 300 ms.
    banner->setDismissAfterMs(300);

    UserFacingError error(u"Сбой"_s, std::nullopt);
    error.details = u"HTTP 500"_s;
    AppModelHarness(*model).setProblem(error);
    // The first error has details too, but they are closed, so having details does not keep a
    // banner up by itself.
    EXPECT_TRUE(waitUntil([&] { return !model->problem(); }));

    UserFacingError kept(u"Сбой"_s, std::nullopt);
    kept.details = u"HTTP 502"_s;
    AppModelHarness(*model).setProblem(kept);
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"bannerDetailsToggle"_s) != nullptr; }));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"bannerDetailsToggle"_s)));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"bannerDetails"_s) != nullptr; }));
    // More than twice the 300 ms wait, so a countdown that was still running would have cleared
    // the problem by now.
    spin(std::chrono::milliseconds(800));
    EXPECT_TRUE(model->problem().has_value());

    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findVisible(window, u"bannerCopy"_s)));
    EXPECT_EQ(harness.desktop.clipboard, u"HTTP 502"_s);

    // A new error closes the details and starts its own wait.
    AppModelHarness(*model).setProblem(UserFacingError(u"Другой сбой"_s, std::nullopt));
    // Checked without waiting: the details must be closed as soon as the new error is set. If they
    // stayed open, they would hold the new banner up and the wait below would fail.
    EXPECT_FALSE(banner->showDetails());
    EXPECT_TRUE(waitUntil([&] { return !model->problem(); }));
}

TEST_F(AppSceneTest, AppearanceRecoloursTheOpenWindowAtOnce)
{
    open(false);
    ASSERT_TRUE(waitUntil([&] { return screen() == u"signInScreen"; }));
    QQuickItem *text = findVisible(window, u"signInTitle"_s);
    ASSERT_TRUE(text);
    // Reads the colour anew at each call, so the comparisons below see the text as it is then.
    // None of them waits: the recolouring has to be done when `setSetting` or the change of
    // preference returns.
    const auto inkOf = [&] { return text->property("color").value<QColor>(); };
    EXPECT_EQ(windowColour(), Palette::surface.resolve(false));
    EXPECT_EQ(inkOf(), Palette::ink.resolve(false));

    appearance->setSetting(u"dark"_s);
    EXPECT_EQ(windowColour(), Palette::surface.resolve(true));
    EXPECT_EQ(inkOf(), Palette::ink.resolve(true));
    EXPECT_EQ(harness.settings.stringValue(u"appearance"), u"dark"_s);

    // Auto follows the desktop, and its changes.
    appearance->setSetting(u"auto"_s);
    EXPECT_EQ(windowColour(), Palette::surface.resolve(false));
    preference.set(true);
    EXPECT_EQ(windowColour(), Palette::surface.resolve(true));
    EXPECT_EQ(inkOf(), Palette::ink.resolve(true));

    // An explicit choice wins over the desktop.
    appearance->setSetting(u"light"_s);
    EXPECT_EQ(windowColour(), Palette::surface.resolve(false));
}

TEST_F(AppSceneTest, AnUnknownStoredAppearanceReadsAsAuto)
{
    const struct
    {
        QString stored;
        bool desktopDark;
        bool dark;
    } cases[] = {
        {u"sepia"_s, true, true},  {u"sepia"_s, false, false}, {u""_s, true, true},
        {u"Dark"_s, false, false}, {u"dark"_s, false, true},   {u"light"_s, true, false},
    };
    // Each row builds a fresh `Appearance` over the stored text, as a new start of the program
    // would. Names are matched with their case: "Dark" on a light desktop reads as light, while
    // "dark" on the same desktop is dark.
    for (const auto &c : cases) {
        harness.settings.setString(u"appearance", c.stored);
        preference.dark = c.desktopDark;
        Appearance read(harness.settings, &preference);
        EXPECT_EQ(read.dark(), c.dark) << c.stored.toStdString();
        // An unknown text must not be handed on to callers, who get one of the three known names.
        EXPECT_TRUE(QStringList({u"auto"_s, u"light"_s, u"dark"_s}).contains(read.setting()));
    }
}

TEST_F(AppSceneTest, TheSettingsWindowFollowsAndSetsTheAppearance)
{
    open(false);
    scene->showSettings();
    QQuickWindow *settings = scene->settingsWindow();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    QQuickItem *dark = findVisible(settings, u"appearance_dark"_s);
    ASSERT_TRUE(dark);
    QTest::mouseClick(settings, Qt::LeftButton, {}, centre(dark));
    EXPECT_TRUE(waitUntil([&] { return appearance->setting() == u"dark"; }));
    // Both windows at once.
    EXPECT_EQ(settings->color(), Palette::panel.resolve(true));
    EXPECT_EQ(windowColour(), Palette::surface.resolve(true));
}

TEST_F(AppSceneTest, TheFileMenuCommandFollowsTheRecorder)
{
    open(false);
    // Commands are not items, so this one is looked up as a plain object by its name. Nothing is
    // being recorded after `open(false)`, so the text offers to start.
    QObject *command = window->findChild<QObject *>(u"recordCommand"_s);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->property("text").toString(), u"Начать запись"_s);
    EXPECT_EQ(command->property("shortcut").toString(), u"Ctrl+Alt+R"_s);
}

} // namespace

namespace {

// Pictures of the screens in both appearances, for a person to look at: written only when
// KALVORO_SCREENSHOTS names a folder.
TEST_F(AppSceneTest, SavesScreenshotsWhenAsked)
{
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    setStatus(UserStatus::pending);
    // Writes straight into the library folder that the scene will use. This has to come before
    // `open`, so that the recordings are there when the library is first read.
    LibraryStore store(harness.libraryRoot());
    Recording planning = store.create(u"Планирование спринта"_s, QDateTime::currentDateTimeUtc().addDays(-1));
    // In seconds: 3725 is 1 hour, 2 minutes and 5 seconds.
    planning.duration = 3725;
    store.save(planning);
    // A library with a recording in every status.
    const QStringList titles{u"Дейлик"_s,
                             u"Созвон с заказчиком по релизу"_s,
                             u"1:1 с Олегом"_s,
                             u"Ретро спринта"_s,
                             u"Собеседование: бэкенд-разработчик"_s,
                             u"Weekly sync — mobile"_s,
                             u"Разбор инцидента в платёжном шлюзе"_s,
                             u"Демо для отдела продаж"_s,
                             u"Планирование квартала"_s,
                             u"Интервью с пользователем"_s,
                             u"Кофе-брейк"_s};
    QList<Recording> shown;
    // Spreads the recordings over several days and lengths: the first is 7 hours old and 300
    // seconds long, the second 14 hours and 911 seconds, the eleventh 77 hours and 6410 seconds.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        Recording r = store.create(titles[i], QDateTime::currentDateTimeUtc().addSecs(-3600 * 7 * (i + 1)));
        r.duration = 300 + 611.0 * static_cast<double>(i);
        store.save(r);
        // Prepending reverses the order, so `shown[0]` is the last title and the oldest recording.
        // The indices further down count from that end.
        shown.prepend(r);
    }
    open(true);
    ASSERT_TRUE(waitUntil([&] { return screen() == u"pendingScreen"; }));
    window->resize(1000, 620);
    for (const QString &look : {u"light"_s, u"dark"_s}) {
        appearance->setSetting(look);
        // The pause lets transitions finish before the window is grabbed. The appearance ends the
        // file name, as in "pending-light.png", so the second pass does not overwrite the first.
        const auto shoot = [&](const QString &name) {
            spin(std::chrono::milliseconds(400));
            window->grabWindow().save(folder + u'/' + name + u'-' + look + u".png"_s);
        };
        shoot(u"pending"_s);
        AppModelHarness(*model).setAuth(AuthState{AuthState::signedOut, {}, {}});
        UserFacingError error(u"Нет соединения с сервером"_s, u"Проверьте интернет и попробуйте ещё раз"_s);
        error.details = u"Connection refused"_s;
        AppModelHarness(*model).setProblem(error);
        shoot(u"signin-banner"_s);
        model->dismissProblem();
        AppModelHarness(*model).setAuth(AuthState{});
        shoot(u"loading"_s);
        AppModelHarness(*model).setAuth(AuthState{AuthState::signedIn, {}, {}});
        // Without a user a signed-in session routes to the library, so no approval is needed for
        // this picture.
        AppModelHarness(*model).setMe(std::nullopt);
        shoot(u"library"_s);
        {
            // The service agrees, so a refresh of the account keeps the library on screen.
            setStatus(UserStatus::approved);
            User me;
            me.status = UserStatus::approved;
            me.quota.limitSeconds = 36000;
            me.quota.usedSeconds = 7800;
            AppModelHarness(*model).setMe(me);
            QHash<QString, TranscriptListItem> remote;
            Transcript transcript;
            // Goes with `shown[0]` to `shown[4]` by position: two done, then one each processing,
            // queued and failed. Only the first done one also has a finished summary, so the two
            // look different.
            const TranscriptStatus kinds[] = {TranscriptStatus::done, TranscriptStatus::done,
                                              TranscriptStatus::processing, TranscriptStatus::queued,
                                              TranscriptStatus::failed};
            for (int i = 0; i < 5; ++i) {
                TranscriptListItem item;
                item.id = u"tr-%1"_s.arg(i);
                item.clientRecordingId = shown[i].id;
                item.status = kinds[i];
                item.summaryStatus = i == 0 ? SummaryStatus::done : SummaryStatus::none;
                remote.insert(shown[i].id, item);
            }
            // The id has to be that of the first item above, because the list entry and the full
            // transcript are joined by it.
            transcript.id = u"tr-0"_s;
            transcript.status = TranscriptStatus::done;
            transcript.summary.status = SummaryStatus::done;
            transcript.language = u"ru"_s;
            transcript.speakers = {{u"s1"_s, u"Вы"_s, true},
                                   {u"s2"_s, u"Олег"_s, false},
                                   {u"s3"_s, u"Марина"_s, false},
                                   {u"speaker_unattributed"_s, u"Неизвестный"_s, false}};
            AppModelHarness(*model).setRemote(remote);
            AppModelHarness(*model).setTranscripts({{transcript.id, transcript}});
            // Recordings 5 and 6 have no remote entry, and neither do the two checked ones after
            // them, so each local state is pictured on a row of its own.
            AppModelHarness(*model).setUploading({shown[5].id});
            AppModelHarness(*model).setFinalizing({shown[6].id});
            model->setChecked({shown[7].id, shown[8].id});
            model->setSelectedID(shown[0].id);
            shoot(u"library-detail"_s);
            // Recording 7 has no remote entry, so this shows the details of one that exists only
            // on this computer.
            model->setSelectedID(shown[7].id);
            shoot(u"library-local"_s);
            // Takes back what was set for these pictures, so the pass in the other appearance
            // starts from the same state.
            model->setSelectedID(std::nullopt);
            AppModelHarness(*model).setRemote({});
            AppModelHarness(*model).setTranscripts({});
            AppModelHarness(*model).setUploading({});
            AppModelHarness(*model).setFinalizing({});
            model->setChecked({});
        }
        scene->showSettings();
        spin(std::chrono::milliseconds(400));
        scene->settingsWindow()->grabWindow().save(folder + u"/settings-"_s + look + u".png"_s);
        scene->settingsWindow()->close();
        QMetaObject::invokeMethod(window->findChild<QObject *>(u"aboutDialog"_s), "open");
        shoot(u"about"_s);
        QMetaObject::invokeMethod(window->findChild<QObject *>(u"aboutDialog"_s), "close");
        QMetaObject::invokeMethod(window->findChild<QObject *>(u"stopBeforeQuitDialog"_s), "open");
        shoot(u"stop-before-quit"_s);
        QMetaObject::invokeMethod(window->findChild<QObject *>(u"stopBeforeQuitDialog"_s), "close");
        // Puts both the server and the model back to pending, so that the next pass begins on the
        // pending screen again and a refresh of the account agrees with it.
        setStatus(UserStatus::pending);
        User pending;
        pending.status = UserStatus::pending;
        AppModelHarness(*model).setMe(pending);
    }
    // The tray pictures do not depend on the appearance chosen in the loop, so they are written
    // once, after it.
    TrayIcon::image(64, true).save(folder + u"/tray-recording.png"_s);
    TrayIcon::image(64, false).save(folder + u"/tray.png"_s);
}

} // namespace
