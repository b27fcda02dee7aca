/*
 * Checks the sign-in words and the sign-in screens: first the plain text helpers on fixed inputs,
 * then a loaded scene driven by clicks against a development service. The scene tests share one
 * path. open() sets the service's options and loads the scene, startSignIn() clicks through to the
 * waiting screen and returns the token in the opened link, and the test then confirms that token,
 * cancels, or lets the link expire. Results are read both from the visible texts and from the
 * model's auth state. Some states are put straight into the model through AppModelHarness, with no
 * real sign-in behind them.
 */
#include "support/AppModelHarness.h"
#include "support/RunTask.h"
#include "ui/SceneFixture.h"
#include "ui/signin/SignInState.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <utility>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(SignInTextTest, CountdownToTheLinksExpiry)
{
    // A fixed `now` keeps the cases independent of the clock. Parts of a second are dropped, so
    // 299700 ms reads 04:59 and 999 ms reads 00:00. Time already past counts as zero. Hours appear
    // only when there are some: 3723 s is 1:02:03.
    const QDateTime now(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC);
    const struct
    {
        qint64 leftMs;
        QString text;
    } cases[] = {
        {300000, u"Ссылка действует 05:00"_s}, {299700, u"Ссылка действует 04:59"_s},
        {999, u"Ссылка действует 00:00"_s},    {0, u"Ссылка действует 00:00"_s},
        {-65000, u"Ссылка действует 00:00"_s}, {3723000, u"Ссылка действует 1:02:03"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SignInText::countdown(now.addMSecs(c.leftMs), now), c.text) << c.leftMs;
    // An invalid expiry reads as no time left.
    EXPECT_EQ(SignInText::countdown(QDateTime(), now), u"Ссылка действует 00:00"_s);
}

TEST(SignInTextTest, HostOfTheServiceAddress)
{
    // The scheme, port and path are dropped, so only the bare host is shown.
    EXPECT_EQ(SignInText::host(QUrl(u"https://api.kalvoro.ru/v1"_s)), u"api.kalvoro.ru"_s);
    EXPECT_EQ(SignInText::host(QUrl(u"http://127.0.0.1:8080/v1"_s)), u"127.0.0.1"_s);
    // A Cyrillic host is expected in its ASCII (punycode) form. A file address has no host and
    // gives an empty string.
    EXPECT_EQ(SignInText::host(QUrl(u"https://пример.рф/v1"_s)), u"xn--e1afmkfd.xn--p1ai"_s);
    EXPECT_EQ(SignInText::host(QUrl(u"file:///tmp/v1"_s)), QString());
}

class SignInScreensTest : public SceneFixture
{
protected:
    // The assertion inside returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void open(DevServer::Options options = {})
    {
        useDevService(std::move(options));
        ASSERT_NO_FATAL_FAILURE(openScene());
    }

    // Presses the sign-in button and waits for the bot's link to be opened.
    QString startSignIn()
    {
        // An empty result means that a step failed or no link was opened, so callers check the
        // token before they use it.
        if (!waitUntil([&] { return screen() == u"signInScreen"; }) || !click(u"signInButton"_s))
            return {};
        if (!waitUntil([&] { return findVisible(window, u"waitingTitle"_s) != nullptr; }))
            return {};
        // The token is the `start` value of the newest link: "?start=abc" gives "abc". The list is
        // tested first because last() needs at least one entry.
        return harness.desktop.opened.isEmpty() ? QString()
                                                : QUrlQuery(harness.desktop.opened.last()).queryItemValue(u"start"_s);
    }
};

TEST_F(SignInScreensTest, SignsInThroughTheBotToTheLibrary)
{
    // With autoApprove the confirmed user lands in the library. With the default options the same
    // steps lead to pendingScreen, as PendingUsersContinueToTheLibrary shows.
    ASSERT_NO_FATAL_FAILURE(open({.autoApprove = true}));
    ASSERT_TRUE(waitUntil([&] { return screen() == u"signInScreen"; })) << screen().toStdString();
    EXPECT_EQ(text(u"signInTitle"_s), u"Kalvoro"_s);
    EXPECT_EQ(text(u"signInText"_s),
              u"Записывайте встречи на компьютере.\nНа сервер уходят только те записи,\nчто вы выберете сами."_s);
    EXPECT_EQ(text(u"signInHost"_s), u"127.0.0.1"_s);
    QQuickItem *frame = findVisible(window, u"signInFrame"_s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->height(), 460);

    const QString token = startSignIn();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(text(u"waitingTitle"_s), u"Нажмите Start в Telegram"_s);
    EXPECT_EQ(text(u"waitingText"_s), u"Как только нажмёте Start в боте,\nприложение войдёт само."_s);
    const QString countdown = text(u"countdown"_s);
    // The time left changes while the test runs, so only the leading 0 is compared, which fits any
    // time under ten minutes. It would fit 00:00 too, hence the next check.
    EXPECT_TRUE(countdown.startsWith(u"Ссылка действует 0"_s)) << countdown.toStdString();
    EXPECT_NE(countdown, u"Ссылка действует 00:00"_s);

    // The link again: the same link, and the same sign-in goes on.
    const AuthState waiting = model->auth();
    ASSERT_TRUE(click(u"openBotAgain"_s));
    // One opening came from startSignIn() and one from this click. The size is asserted first
    // because the next line reads index 1.
    ASSERT_EQ(harness.desktop.opened.size(), 2);
    EXPECT_EQ(harness.desktop.opened[1], harness.desktop.opened[0]);
    EXPECT_EQ(model->auth(), waiting);

    // This plays the part of the user pressing Start in the bot. The model learns of it later, so
    // the library is waited for.
    service->confirm(token);
    EXPECT_TRUE(waitUntil([&] { return screen() == u"libraryView"; })) << screen().toStdString();
}

TEST_F(SignInScreensTest, CancelDuringTheWaitReturnsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_FALSE(startSignIn().isEmpty());
    // The pointer is kept across the cancel, so the same object is seen counting and then stopped.
    auto *state = window->findChild<SignInState *>();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isCounting());
    ASSERT_TRUE(click(u"cancelSignIn"_s));
    // No event loop turn needed: the state changes in the click.
    EXPECT_EQ(model->auth().kind, AuthState::signedOut);
    EXPECT_TRUE(waitUntil([&] { return findVisible(window, u"signInButton"_s) != nullptr; }));
    EXPECT_FALSE(state->isCounting());
    // The cancelled sign-in ends without a word.
    spin(500ms);
    // The half second above gives a late result of the cancelled sign-in time to arrive before the
    // model is checked again.
    EXPECT_FALSE(model->problem().has_value());
    EXPECT_EQ(model->auth().kind, AuthState::signedOut);
}

TEST_F(SignInScreensTest, AnExpiredLinkCountsZeroUntilTheServiceSaysSo)
{
    // Three seconds is short enough for the link to expire within the ten-second wait further
    // down.
    ASSERT_NO_FATAL_FAILURE(open({.loginTTLSeconds = 3.0}));
    ASSERT_TRUE(waitUntil([&] { return screen() == u"signInScreen"; }));
    // A waiting state whose time is up, before any poll has told: 00:00.
    AppModelHarness(*model).setAuth(AuthState::waiting(QUrl(u"https://t.me/kalvoro_bot?start=lt-old"_s),
                                                       QDateTime::currentDateTimeUtc().addSecs(-5)));
    ASSERT_TRUE(waitUntil([&] { return findVisible(window, u"countdown"_s) != nullptr; }));
    EXPECT_EQ(text(u"countdown"_s), u"Ссылка действует 00:00"_s);

    // A real sign-in whose link the service lets expire: back to the prompt, with the banner.
    model->cancelLogin();
    // startSignIn() needs the sign-in button, so the made-up waiting state has to be cancelled
    // before it runs.
    ASSERT_FALSE(startSignIn().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return model->auth().kind == AuthState::signedOut; }, 10s));
    // Unlike a cancel, an expiry leaves a problem for the user to see.
    EXPECT_TRUE(model->problem().has_value());
    EXPECT_TRUE(waitUntil([&] { return findVisible(window, u"signInButton"_s) != nullptr; }));
}

TEST_F(SignInScreensTest, PendingUsersContinueToTheLibrary)
{
    const struct
    {
        QString status;
    } cases[] = {{u"pending"_s}, {u"blocked"_s}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // Each case needs its own sign-in from the start, so the scene, and then the model under
        // it, are dropped before open() runs again.
        scene.reset();
        harness.model.reset();
        ASSERT_NO_FATAL_FAILURE(open());
        const QString token = startSignIn();
        ASSERT_FALSE(token.isEmpty());
        service->confirm(token);
        ASSERT_TRUE(waitUntil([&] { return screen() == u"pendingScreen"; })) << screen().toStdString();
        // A confirmed user is already pending here, so only the other status has to be set on the
        // service. The model sees the change after refreshMe(), and a blocked user stays on the
        // same screen with the same words.
        if (c.status != u"pending") {
            service->setStatus(DevServer::devUserID(), c.status);
            run(model->refreshMe());
            ASSERT_TRUE(model->me());
            EXPECT_EQ(model->me()->status, UserStatus::blocked);
            EXPECT_EQ(screen(), u"pendingScreen"_s);
        }
        EXPECT_EQ(text(u"pendingTitle"_s), u"Котик ждёт одобрения"_s);
        EXPECT_EQ(text(u"pendingText"_s),
                  u"Записывать можно уже сейчас.\nТранскрибация откроется после одобрения —\nбот пришлёт сообщение."_s);
        ASSERT_TRUE(click(u"pendingContinue"_s));
        EXPECT_TRUE(waitUntil([&] { return screen() == u"libraryView"; })) << screen().toStdString();
    }
}

} // namespace

namespace {

// Pictures of the sign-in screens in both appearances, for a person to look at: written
// only when KALVORO_SCREENSHOTS names a folder.
TEST_F(SignInScreensTest, SavesScreenshotsWhenAsked)
{
    const QString folder = screenshotFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << "set KALVORO_SCREENSHOTS to a folder to get the pictures";
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(waitUntil([&] { return screen() == u"signInScreen"; }));
    for (const QString &look : {u"light"_s, u"dark"_s}) {
        appearance->setSetting(look);
        // The wait lets the scene settle after a change of state or appearance. Files are named
        // like login-dark.png.
        const auto shoot = [&](const QString &name) {
            spin(400ms);
            window->grabWindow().save(folder + u'/' + name + u'-' + look + u".png"_s);
        };
        shoot(u"login"_s);
        // 287 seconds is 4 min 47 s, so the picture shows a countdown just under 04:47.
        AppModelHarness(*model).setAuth(AuthState::waiting(QUrl(u"https://t.me/kalvoro_bot?start=lt-1"_s),
                                                           QDateTime::currentDateTimeUtc().addSecs(287)));
        shoot(u"login-waiting"_s);
        AppModelHarness(*model).setAuth(AuthState{AuthState::signedIn, {}, {}});
        User pending;
        pending.status = UserStatus::pending;
        AppModelHarness(*model).setMe(pending);
        shoot(u"pending"_s);
        // Both the user and the auth state are put back, so the dark round starts from the sign-in
        // prompt like the light one.
        AppModelHarness(*model).setMe(std::nullopt);
        AppModelHarness(*model).setAuth(AuthState{AuthState::signedOut, {}, {}});
    }
}

} // namespace
