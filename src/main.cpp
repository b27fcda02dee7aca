#include "app/AppModel.h"
#include "app/SettingsStore.h"
#include "library/LibraryStore.h"
#include "platform/desktop/QtDesktopServices.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/x11/XcbHotKeyBackend.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kalvoro_LibraryPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kalvoro"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kalvoro"));

    // The process-wide pieces, made once and handed to the model.
    kalvoro::SettingsStore settings;
    QNetworkAccessManager network;
    kalvoro::PulseBackend capture;
    kalvoro::QtDesktopServices desktop;
    // Absent without an X11 display: the application then runs without a hot key.
    const std::unique_ptr<kalvoro::XcbHotKeyBackend> hotKeys = kalvoro::XcbHotKeyBackend::open();

    kalvoro::AppEnvironment environment;
    environment.libraryRoot = kalvoro::LibraryStore::defaultRoot();
    environment.settings = &settings;
    environment.network = &network;
    environment.capture = &capture;
    environment.desktop = &desktop;
    environment.hotKeys = hotKeys.get();
    environment.arguments = QCoreApplication::arguments();
    kalvoro::AppModel model(std::move(environment));

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("appModel"), QVariant::fromValue(&model)}});
    engine.load(QUrl(QStringLiteral("qrc:/Kalvoro/Library/LibraryWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
