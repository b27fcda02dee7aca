#pragma once

// The application's windows over the real model in a temporary home: the library window,
// and from it the settings and the tray panel. A test picks the service (the development
// service, or a scripted loopback one of its own), the recordings already in the library,
// whether the model starts signed in, and the desktop's colour scheme.

#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "library/LibraryStore.h"
#include "support/EventLoop.h"
#include "support/devserver/DevServer.h"
#include "ui/WindowHelpers.h"
#include "ui/app/AppScene.h"
#include "ui/theme/Appearance.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

namespace kalvoro::test {

class SceneFixture : public ::testing::Test
{
protected:
    // How the model starts: signed out; with the session a confirmed sign-in leaves for the
    // service; or signed in through the development service, which confirms on its own.
    enum class SignIn { no, storedSession, throughService };

    struct SceneOptions
    {
        SignIn signIn = SignIn::no;
        // The desktop's colour-scheme preference the appearance follows; none: light.
        ColorSchemeSource *colorScheme = nullptr;
        // The hot key's backend the settings show; none: the app runs without one.
        HotKeyBackend *hotKeys = nullptr;
    };

    // The library window's routed screens, one shown at a time.
    static QStringList routedScreens()
    {
        using namespace Qt::StringLiterals;
        return {u"loadingScreen"_s, u"signInScreen"_s, u"pendingScreen"_s, u"libraryView"_s};
    }

    // A fresh development service as the model's service.
    void useDevService(DevServer::Options options)
    {
        service = std::make_unique<DevServer>(std::move(options));
        useService(service->baseURL());
    }

    // A service of the test's own, a scripted loopback one.
    void useService(const QUrl &url)
    {
        serviceURL = url;
        harness.useServer(url);
    }

    // A recording in the library before the model starts, begun `ago` before now.
    Recording seed(const QString &title, std::chrono::seconds ago, double durationSeconds = 60)
    {
        LibraryStore store(harness.libraryRoot());
        Recording recording = store.create(title, QDateTime::currentDateTimeUtc().addSecs(-ago.count()));
        recording.duration = durationSeconds;
        store.save(recording);
        return recording;
    }

    // Starts the model and shows the library window; `window` is it. Call under
    // ASSERT_NO_FATAL_FAILURE.
    void openScene(SceneOptions options)
    {
        using namespace Qt::StringLiterals;
        if (options.signIn == SignIn::storedSession)
            harness.writeTokens(serviceURL);
        model = &harness.start();
        appearance = std::make_unique<Appearance>(harness.settings, options.colorScheme);
        scene = std::make_unique<AppScene>(*model, *appearance,
                                           AppScene::Options{.tray = false, .hotKeys = options.hotKeys});
        ASSERT_TRUE(scene->load());
        window = scene->libraryWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        if (options.signIn == SignIn::throughService) {
            model->startLogin();
            ASSERT_TRUE(
                waitUntil([&] { return findVisible(window, u"libraryView"_s) != nullptr; }, std::chrono::seconds(20)));
        }
    }

    void openScene() { openScene(SceneOptions{}); }

    // The windows and the model go before anything the test owns that they use: its
    // service, its colour-scheme source.
    void TearDown() override
    {
        scene.reset();
        appearance.reset();
        harness.model.reset();
    }

    // The routed screen that is showing ("a+b" while two are).
    QString screen() const
    {
        QStringList shown;
        for (const QString &name : routedScreens())
            if (findVisible(window, name))
                shown << name;
        return shown.join(u'+');
    }

    // Clicks the `which`-th visible item of that name in `window`; false when there is none.
    bool click(const QString &name, int which = 0) { return clickNamed(window, name, which); }

    QString text(const QString &name) const { return texts(window, name).value(0); }

    std::unique_ptr<DevServer> service;
    QUrl serviceURL;
    ModelHarness harness;
    AppModel *model = nullptr;
    std::unique_ptr<Appearance> appearance;
    std::unique_ptr<AppScene> scene;
    // The window the test works in: the library window unless the test opens another.
    QQuickWindow *window = nullptr;
};

} // namespace kalvoro::test
