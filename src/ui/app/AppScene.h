#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kalvoro {

class AppModel;
class HotKeyBackend;
class MicrophoneNameSource;
class Appearance;
class TrayIcon;
namespace ui {
class TrayPanel;
}

// The application's windows and tray icon around the one model: the library window, the
// settings window, the status item, the application icon and the appearance every window
// follows. QML reaches the scene's commands through the library window's `scene`.
class AppScene : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the one scene")
    Q_PROPERTY(bool hasTray READ hasTray NOTIFY hasTrayChanged)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    struct Options
    {
        // Put an icon on the desktop's tray when it has one.
        bool tray = true;
        // Names the microphone in the settings; none: no microphone is known.
        MicrophoneNameSource *microphone = nullptr;
        // The hot key's backend, for the settings' hot-key row; none: no hot key.
        HotKeyBackend *hotKeys = nullptr;
    };

    AppScene(AppModel &model, Appearance &appearance, Options options, QObject *parent = nullptr);
    AppScene(AppModel &model, Appearance &appearance, QObject *parent = nullptr)
        : AppScene(model, appearance, Options(), parent)
    {}
    ~AppScene() override;

    // Loads and shows the library window; false when its QML cannot be loaded.
    bool load();

    bool hasTray() const { return m_hasTray; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    void setCanCheckForUpdates(bool can);

    QQmlApplicationEngine &engine() { return m_engine; }
    QQuickWindow *libraryWindow() const { return m_library; }
    QQuickWindow *settingsWindow() const { return m_settings; }
    TrayIcon *tray() const { return m_tray.get(); }
    // The tray's drop-down panel, made by `load`.
    ui::TrayPanel *panel() const { return m_panel.get(); }

    Q_INVOKABLE void showLibrary();
    // Brings the library window forward with this recording selected and in view.
    Q_INVOKABLE void showRecording(const QString &id);
    Q_INVOKABLE void showSettings();
    // Opens the panel at the tray icon (or the cursor); a second call closes it.
    Q_INVOKABLE void togglePanel();
    Q_INVOKABLE void showPanel();
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void quit();
    // Stops the running recording (which saves it) and quits.
    Q_INVOKABLE void stopAndQuit();

Q_SIGNALS:
    void hasTrayChanged();
    void canCheckForUpdatesChanged();
    void updateCheckRequested();

private:
    void followAppearance();
    static void raise(QQuickWindow *window);

    AppModel &m_model;
    Appearance &m_appearance;
    Options m_options;
    QQmlApplicationEngine m_engine;
    QPointer<QQuickWindow> m_library;
    QPointer<QQuickWindow> m_settings;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<ui::TrayPanel> m_panel;
    bool m_hasTray = false;
    bool m_canCheckForUpdates = false;
};

// "--export-iconset DIR": writes the icon set into `folder` and tells the exit status (0, or 1
// with the reason on standard error).
int exportIconsetTo(const QString &folder);

} // namespace kalvoro
