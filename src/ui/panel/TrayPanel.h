#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace kalvoro {

class AppModel;

namespace ui {

// Where the panel goes for a tray icon at `anchor` (the icon's rectangle, or a point at
// the cursor): centred under it when the icon is in the upper half of `screen` (a top
// bar), above it otherwise, kept inside `screen`.
QPoint panelPosition(const QRect &anchor, const QRect &screen, const QSize &panel);

// The tray icon's drop-down panel: a frameless window kept above the others, shown next
// to the icon, gone when it loses focus, on Escape or on a second click of the icon. Its
// links and recent rows ask the scene through the signals.
class TrayPanel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The scene makes the one panel")

public:
    TrayPanel(QQmlEngine &engine, AppModel &model, QObject *parent = nullptr);
    ~TrayPanel() override;

    // A second click closes it; `icon` may be empty when the tray host does not tell.
    void toggle(const QRect &icon, const QPoint &cursor);
    void show(const QRect &icon, const QPoint &cursor);
    Q_INVOKABLE void hide();
    bool isShown() const;
    QQuickWindow *window() const { return m_window; }

    Q_INVOKABLE void openLibrary() { Q_EMIT libraryRequested(); }
    Q_INVOKABLE void openRecording(const QString &id) { Q_EMIT recordingRequested(id); }
    Q_INVOKABLE void openSettings() { Q_EMIT settingsRequested(); }
    Q_INVOKABLE void quit() { Q_EMIT quitRequested(); }

Q_SIGNALS:
    void libraryRequested();
    void recordingRequested(const QString &id);
    void settingsRequested();
    void quitRequested();

private:
    bool make();
    void place();

    QQmlEngine &m_engine;
    AppModel &m_model;
    QPointer<QQuickWindow> m_window;
    QRect m_anchor;
    // When focus left the panel: a click on the icon takes focus first, and that click
    // must close the panel rather than open it again.
    QElapsedTimer m_sinceFocusLoss;
};

} // namespace ui
} // namespace kalvoro
