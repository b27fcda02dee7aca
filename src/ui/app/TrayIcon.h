#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QString>

#include <array>
#include <memory>
#include <optional>

class QAction;
class QSystemTrayIcon;

namespace kalvoro {

class AppModel;

// The status item: the glyph in a grey that shows on light and dark panels alike (the app's
// own appearance says nothing about the panel's), a red dot while recording and the elapsed
// time as its tooltip; a left click asks for the panel, the context menu holds the main
// commands.
class TrayIcon : public QObject
{
    Q_OBJECT
public:
    // The pixel sizes the icon is drawn at, for panels of any height.
    static constexpr std::array<int, 7> sizes{16, 22, 24, 32, 44, 48, 64};

    explicit TrayIcon(AppModel &model, QObject *parent = nullptr);
    ~TrayIcon() override;

    // The icon image at `pixels`: the glyph, with the red dot in its lower right corner while
    // recording, set off from the glyph by a clear ring.
    static QImage image(int pixels, bool recording);
    // "Kalvoro" when idle, the running time ("00:07", "1:00:00") while recording.
    static QString toolTipFor(std::optional<double> elapsedSeconds);

    // Puts the icon on the panel; false when the desktop has no tray.
    bool show();
    bool isShown() const;
    // Where the icon is on screen; empty when the tray host does not say.
    QRect geometry() const;

    QIcon icon() const { return m_icon; }
    QString toolTip() const { return m_toolTip; }
    QMenu *menu() { return &m_menu; }
    QAction *recordAction() const { return m_record; }

Q_SIGNALS:
    void panelRequested();
    void libraryRequested();
    void settingsRequested();
    void quitRequested();

private:
    void refresh();

    AppModel &m_model;
    QMenu m_menu;
    QAction *m_record = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QIcon m_icon;
    QString m_toolTip;
    bool m_iconRecording = false;
    bool m_iconMade = false;
};

} // namespace kalvoro
