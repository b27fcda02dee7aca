#include "app/AppModel.h"
#include "library/LibraryStore.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kalvoro_LibraryPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Kalvoro"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kalvoro"));

    kalvoro::AppModel model(kalvoro::LibraryStore::defaultRoot());

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("appModel"), QVariant::fromValue(&model)}});
    engine.load(QUrl(QStringLiteral("qrc:/Kalvoro/Library/LibraryWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}
