/*
 * Brings up the user interface around one QML engine: an optional tray icon, the tray panel, the
 * library window and a settings window made on demand. The constructor prepares what has to exist
 * before any window; load() then creates the panel and the library window and returns false when
 * the QML yields no window. Requests from the tray icon and the panel end in the same slots, which
 * raise a window or quit.
 */
#include "AppScene.h"

#include "TrayIcon.h"
#include "app/AppModel.h"
#include "files/FileError.h"
#include "platform/HotKeyBackend.h"
#include "platform/MicrophoneNameSource.h"
#include "ui/QmlImportPath.h"
#include "ui/artwork/CatMic.h"
#include "ui/controls/AccessibleActions.h"
#include "ui/panel/TrayPanel.h"
#include "ui/theme/Appearance.h"
#include "ui/theme/Theme.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlComponent>
#include <QQuickWindow>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace kalvoro {

AppScene::AppScene(AppModel &model, Appearance &appearance, Options options, QObject *parent)
    : QObject(parent), m_model(model), m_appearance(appearance), m_options(options)
{
    // Before any window exists: Qt keeps the first accessible interface of every item.
    ui::AccessibleActions::install();
    QIcon icon;
    // Each size is drawn on its own, so a small icon need not be scaled down from a large one.
    for (int pixels : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(CatMic::appIcon(pixels)));
    QGuiApplication::setWindowIcon(icon);

    // Only created and connected here; the icon is not shown until load().
    if (m_options.tray) {
        m_tray = std::make_unique<TrayIcon>(m_model);
        connect(m_tray.get(), &TrayIcon::panelRequested, this, &AppScene::togglePanel);
        connect(m_tray.get(), &TrayIcon::libraryRequested, this, &AppScene::showLibrary);
        connect(m_tray.get(), &TrayIcon::settingsRequested, this, &AppScene::showSettings);
        connect(m_tray.get(), &TrayIcon::quitRequested, this, &AppScene::quit);
    }
}

AppScene::~AppScene()
{
    // The windows go before the objects their bindings read.
    delete m_settings.data();
    m_panel.reset();
}

void AppScene::setCanCheckForUpdates(bool can)
{
    if (m_canCheckForUpdates == can)
        return;
    m_canCheckForUpdates = can;
    Q_EMIT canCheckForUpdatesChanged();
}

bool AppScene::load()
{
    // False both without the tray option and when the icon cannot be shown. Settled before
    // Main.qml loads, so its first bindings already read the final value.
    m_hasTray = m_tray && m_tray->show();
    Q_EMIT hasTrayChanged();
    // With a tray icon the application outlives its windows; without one, the library
    // window is the application.
    QGuiApplication::setQuitOnLastWindowClosed(!m_hasTray);

    // Has to precede the panel and Main.qml, which both use this engine.
    addModuleImportPath(m_engine);
    m_panel = std::make_unique<ui::TrayPanel>(m_engine, m_model);
    connect(m_panel.get(), &ui::TrayPanel::libraryRequested, this, &AppScene::showLibrary);
    connect(m_panel.get(), &ui::TrayPanel::recordingRequested, this, &AppScene::showRecording);
    connect(m_panel.get(), &ui::TrayPanel::settingsRequested, this, &AppScene::showSettings);
    connect(m_panel.get(), &ui::TrayPanel::quitRequested, this, &AppScene::quit);
    // Applies only to root objects created afterwards, so it must come before load().
    m_engine.setInitialProperties(
        {{u"appModel"_s, QVariant::fromValue(&m_model)}, {u"scene"_s, QVariant::fromValue(this)}});
    // load() returns nothing; a failure shows only as an empty list of root objects.
    m_engine.load(QUrl(u"qrc:/Kalvoro/App/Main.qml"_s));
    if (m_engine.rootObjects().isEmpty())
        return false;
    m_library = qobject_cast<QQuickWindow *>(m_engine.rootObjects().constFirst());
    if (!m_library)
        return false;
    // After loading, since the Theme may not exist earlier, and before show(), so the window first
    // appears in the right colours.
    followAppearance();
    m_library->show();
    return true;
}

void AppScene::followAppearance()
{
    // The engine makes its Theme when QML first imports it; from then on it follows the
    // one appearance, so every window recolours at once.
    const int themeType = qmlTypeId("Kalvoro.Theme", 1, 0, "Theme");
    auto *theme = themeType >= 0 ? m_engine.singletonInstance<Theme *>(themeType) : nullptr;
    if (!theme)
        return;
    theme->setDark(m_appearance.dark());
    // With the theme as context object, the connection ends when the theme is destroyed.
    connect(&m_appearance, &Appearance::darkChanged, theme, [this, theme] { theme->setDark(m_appearance.dark()); });
}

void AppScene::raise(QQuickWindow *window)
{
    // show() alone would leave an already visible window behind others.
    window->show();
    window->raise();
    window->requestActivate();
}

void AppScene::showLibrary()
{
    if (m_library)
        raise(m_library);
}

void AppScene::showRecording(const QString &id)
{
    // Selected first, so the window comes up on the requested recording.
    m_model.setSelectedID(id);
    showLibrary();
}

void AppScene::showSettings()
{
    // Made at the first request and reused while it exists.
    if (!m_settings) {
        QQmlComponent component(&m_engine, QUrl(u"qrc:/Kalvoro/App/SettingsWindow.qml"_s));
        QObject *made = component.createWithInitialProperties(
            {{u"appModel"_s, QVariant::fromValue(&m_model)},
             {u"appearance"_s, QVariant::fromValue(&m_appearance)},
             {u"microphoneSource"_s, QVariant::fromValue(static_cast<QObject *>(m_options.microphone))},
             {u"hotKeys"_s, QVariant::fromValue(static_cast<QObject *>(m_options.hotKeys))}});
        m_settings = qobject_cast<QQuickWindow *>(made);
        if (!m_settings) {
            // A root that is not a window is discarded; m_settings stays null, so the next request
            // tries again.
            delete made;
            return;
        }
    }
    raise(m_settings);
}

void AppScene::togglePanel()
{
    // No panel exists before load(). Without a tray icon it gets an empty rectangle and the cursor
    // position.
    if (m_panel)
        m_panel->toggle(m_tray ? m_tray->geometry() : QRect(), QCursor::pos());
}

void AppScene::showPanel()
{
    if (m_panel)
        m_panel->show(m_tray ? m_tray->geometry() : QRect(), QCursor::pos());
}

void AppScene::checkForUpdates()
{
    Q_EMIT updateCheckRequested();
}

void AppScene::quit()
{
    QCoreApplication::quit();
}

void AppScene::stopAndQuit()
{
    // Comes before quit(), which by itself does not tell the model to stop.
    m_model.stopRecording();
    quit();
}

// Returns 0 on success and 1 after printing a FileError; other exceptions pass through to the
// caller.
int exportIconsetTo(const QString &folder)
{
    try {
        CatMic::exportIconset(folder);
        return 0;
    } catch (const FileError &error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return 1;
    }
}

} // namespace kalvoro
