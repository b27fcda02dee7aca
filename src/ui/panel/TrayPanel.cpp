/*
 * Builds the panel window from QML on first use, places it by the tray icon and hides it when it
 * loses focus. toggle() decides between hiding, ignoring the click and show(), which makes the
 * window, stores the anchor and calls place(). The stored anchor lets place() run again when the
 * window's height changes.
 */
#include "TrayPanel.h"

#include "app/AppModel.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace kalvoro::ui {

namespace {
// The gap between the icon and the panel.
constexpr int gap = 4;
// A click on the icon that arrives this soon after the panel lost focus is the click
// that took the focus.
constexpr qint64 refocusWindowMs = 300;
} // namespace

QPoint panelPosition(const QRect &anchor, const QRect &screen, const QSize &panel)
{
    const bool topBar = anchor.center().y() < screen.center().y();
    int x = anchor.center().x() - panel.width() / 2;
    // QRect::bottom() is the last row inside the rectangle, hence the 1: an icon 24 high at the
    // top has bottom 23, so the panel starts at 23 + 1 + 4 = 28.
    int y = topBar ? anchor.bottom() + 1 + gap : anchor.top() - gap - panel.height();
    // The outer max comes last, so a panel larger than the screen keeps its left and top edges
    // visible.
    x = std::max(screen.left(), std::min(x, screen.right() + 1 - panel.width()));
    y = std::max(screen.top(), std::min(y, screen.bottom() + 1 - panel.height()));
    return {x, y};
}

TrayPanel::TrayPanel(QQmlEngine &engine, AppModel &model, QObject *parent)
    : QObject(parent), m_engine(engine), m_model(model)
{}

TrayPanel::~TrayPanel()
{
    delete m_window.data();
}

bool TrayPanel::make()
{
    if (m_window)
        return true;
    QQmlComponent component(&m_engine, QUrl(u"qrc:/Kalvoro/Panel/PanelWindow.qml"_s));
    QObject *made = component.createWithInitialProperties(
        {{u"appModel"_s, QVariant::fromValue(&m_model)}, {u"panel"_s, QVariant::fromValue(this)}});
    m_window = qobject_cast<QQuickWindow *>(made);
    if (!m_window) {
        qWarning().noquote() << component.errorString();
        // Something may have been created that is not a window; it belongs to the caller and is
        // deleted here, and a null pointer is harmless.
        delete made;
        return false;
    }
    // Set here: the flags are not typed for QML's lint.
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    connect(m_window, &QWindow::activeChanged, this, [this] {
        // The visibility test leaves out a loss of focus reported when the window is already
        // hidden, so that does not start the clock.
        if (m_window && !m_window->isActive() && m_window->isVisible()) {
            m_sinceFocusLoss.start();
            m_window->hide();
        }
    });
    // The content grows and shrinks (recording, the recent rows): keep the edge at the icon.
    connect(m_window, &QWindow::heightChanged, this, [this] {
        if (isShown())
            place();
    });
    return true;
}

void TrayPanel::toggle(const QRect &icon, const QPoint &cursor)
{
    if (isShown()) {
        hide();
        return;
    }
    if (m_sinceFocusLoss.isValid() && m_sinceFocusLoss.elapsed() < refocusWindowMs) {
        // One loss of focus swallows one click at most: a click 120 ms later is ignored, and the
        // next one opens the panel.
        m_sinceFocusLoss.invalidate();
        return;
    }
    show(icon, cursor);
}

void TrayPanel::show(const QRect &icon, const QPoint &cursor)
{
    if (!make())
        return;
    m_anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(cursor, QSize(1, 1));
    place();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void TrayPanel::place()
{
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    // The anchor's centre may lie on no screen; the primary one is used then.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_window->setScreen(screen);
    m_window->setPosition(panelPosition(m_anchor, screen->availableGeometry(), m_window->size()));
}

void TrayPanel::hide()
{
    if (m_window)
        m_window->hide();
}

bool TrayPanel::isShown() const
{
    return m_window && m_window->isVisible();
}

} // namespace kalvoro::ui
