#include "app/AppModel.h"
#include "app/CallOffers.h"
#include "app/SettingsStore.h"
#include "app/TranscriptNotifications.h"
#include "launch/LaunchOptions.h"
#include "library/LibraryStore.h"
#include "platform/FallbackHotKeyBackend.h"
#include "platform/GlobalHotKey.h"
#include "platform/NotifierCallOffers.h"
#include "platform/dbus/FreedesktopNotifier.h"
#include "platform/dbus/InstanceChannel.h"
#include "platform/desktop/PortalColorScheme.h"
#include "platform/desktop/PortalHotKeyBackend.h"
#include "platform/desktop/QtDesktopServices.h"
#include "platform/pulse/PulseBackend.h"
#include "platform/pulse/PulseRecordStreams.h"
#include "platform/pulse/PulseSourceName.h"
#include "platform/x11/XcbHotKeyBackend.h"
#include "server/Reachability.h"
#include "ui/QmlModules.h"
#include "ui/app/AppScene.h"
#include "ui/theme/Appearance.h"
#include "ui/update/UpdateController.h"

#include <QApplication>
#include <QDBusConnection>
#include <QNetworkAccessManager>
#include <QPointer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The command line, read once here and handed out in parts. Before the GUI application,
    // which takes Qt's own options out of argv: those are left alone here as unknown.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const kalvoro::LaunchOptions options = kalvoro::parseLaunchOptions(arguments);
    for (const QString &problem : options.problems)
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());

    // Writing the icon set needs none of the application: no library, no sound, no window,
    // and no display either, so it comes before the GUI application, which needs one.
    if (options.exportIconset)
        return kalvoro::exportIconsetTo(*options.exportIconset);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kalvoro"));
    QApplication::setOrganizationName(QStringLiteral("Kalvoro"));
    QApplication::setApplicationVersion(QStringLiteral(KALVORO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("kalvoro"));

    // One instance a session: a later start hands its command to the running one and ends
    // before it touches the library or the sound server.
    kalvoro::InstanceChannel instance(QDBusConnection::sessionBus());
    const kalvoro::InstanceChannel::Outcome claimed = instance.claim(options.command, options.importFiles);
    if (claimed.kind == kalvoro::InstanceChannel::Outcome::handedOver)
        return 0;
    if (claimed.kind == kalvoro::InstanceChannel::Outcome::refused) {
        std::fprintf(stderr, "%s\n", claimed.message.toLocal8Bit().constData());
        return 1;
    }

    // The process-wide pieces, made once and handed to the model.
    kalvoro::SettingsStore settings;
    QNetworkAccessManager network;
    kalvoro::PulseBackend capture;
    kalvoro::QtDesktopServices desktop;
    // The desktop's global-shortcuts portal first; key grabs when it is missing or refuses and
    // there is an X11 display; neither: the application runs without a hot key.
    kalvoro::FallbackHotKeyBackend hotKeys(
        std::make_unique<kalvoro::PortalHotKeyBackend>(
            QDBusConnection::sessionBus(),
            std::vector<kalvoro::PortalShortcut>{{kalvoro::GlobalHotKey::appID, QStringLiteral("toggle-recording"),
                                                  QStringLiteral("Начать или остановить запись")}}),
        [] { return kalvoro::XcbHotKeyBackend::open(); });

    kalvoro::AppEnvironment environment;
    environment.libraryRoot = kalvoro::LibraryStore::defaultRoot();
    environment.settings = &settings;
    environment.network = &network;
    environment.capture = &capture;
    environment.desktop = &desktop;
    environment.recordFor = options.recordFor;
    environment.reachability = kalvoro::systemReachability;
    kalvoro::AppModel model(std::move(environment));
    // The hot key's action outlives the hot key, and so may outlive the model.
    const kalvoro::GlobalHotKey hotKey(hotKeys, kalvoro::GlobalHotKey::appKeys, kalvoro::GlobalHotKey::appID,
                                       [recording = QPointer<kalvoro::AppModel>(&model)] {
                                           if (recording)
                                               recording->toggleRecording();
                                       });

    kalvoro::PortalColorScheme colorScheme;
    kalvoro::Appearance appearance(settings, &colorScheme);
    kalvoro::PulseSourceName microphone(capture.connection());
    kalvoro::AppScene scene(model, appearance,
                            kalvoro::AppScene::Options{.microphone = &microphone, .hotKeys = &hotKeys});

    // The one update controller: its windows share the scene's engine and theme, and an
    // update waits while the recorder records.
    kalvoro::UpdateController::Environment updates;
    updates.engine = &scene.engine();
    updates.network = &network;
    updates.settings = &settings;
    updates.desktop = &desktop;
    updates.isBusy = [&model] { return model.isRecording(); };
    updates.reachability = kalvoro::systemReachability;
    kalvoro::UpdateController updateController(std::move(updates));
    QObject::connect(&scene, &kalvoro::AppScene::updateCheckRequested, &updateController,
                     &kalvoro::UpdateController::checkNow);
    scene.setCanCheckForUpdates(true);

    // Commands from later starts; they wait in the bus queue until the event loop runs.
    QObject::connect(&instance, &kalvoro::InstanceChannel::showLibraryRequested, &scene,
                     &kalvoro::AppScene::showLibrary);
    QObject::connect(&instance, &kalvoro::InstanceChannel::toggleRecordingRequested, &model,
                     &kalvoro::AppModel::toggleRecording);
    QObject::connect(&instance, &kalvoro::InstanceChannel::showPanelRequested, &scene, &kalvoro::AppScene::showPanel);
    QObject::connect(&instance, &kalvoro::InstanceChannel::importRequested, &model, [&](const QStringList &files) {
        scene.showLibrary();
        model.importFiles(files);
    });

    kalvoro::FreedesktopNotifier notifier(QDBusConnection::sessionBus(), QStringLiteral("Kalvoro"),
                                          QStringLiteral("kalvoro"));
    kalvoro::TranscriptNotifications transcriptNotifications(model, notifier,
                                                             [&scene](const QString &id) { scene.showRecording(id); });

    if (!scene.load())
        return 1;

    // A call in another application: offer to record it, and to stop when it ends.
    kalvoro::PulseRecordStreams recordStreams(capture.connection());
    kalvoro::NotifierCallOffers callNotifications(notifier);
    kalvoro::CallOffers callOffers(model, recordStreams, callNotifications);

    if (options.panel)
        scene.showPanel();
    // A shortcut pressed while the application is not running starts it recording.
    if (options.command == kalvoro::InstanceCommand::toggleRecording)
        model.toggleRecording();
    if (options.command == kalvoro::InstanceCommand::importFiles)
        model.importFiles(options.importFiles);
    updateController.scheduleLaunchCheck();
    return QApplication::exec();
}
