/*
 * Keeps a menu, an icon and a tooltip in step with the recording state, whether or not the desktop
 * has a tray. The model's signals drive refresh(), which stores the icon and text in members;
 * show() makes the tray object on first success and hands it those stored values, and from then on
 * refresh() passes changes straight to it. Clicks and menu choices leave as signals, except the
 * record entry, which calls the model directly.
 */
#include "TrayIcon.h"

#include "app/AppModel.h"
#include "app/Format.h"
#include "ui/artwork/CatMic.h"
#include "ui/theme/Palette.h"

#include <QAction>
#include <QPainter>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

namespace kalvoro {

TrayIcon::TrayIcon(AppModel &model, QObject *parent) : QObject(parent), m_model(model)
{
    m_record = m_menu.addAction(QString(), &m_model, &AppModel::toggleRecording);
    m_menu.addAction(tr("Открыть библиотеку"), this, &TrayIcon::libraryRequested);
    m_menu.addAction(tr("Настройки…"), this, &TrayIcon::settingsRequested);
    m_menu.addSeparator();
    m_menu.addAction(tr("Выйти из Kalvoro"), this, &TrayIcon::quitRequested);

    connect(&m_model, &AppModel::recordingStateChanged, this, &TrayIcon::refresh);
    connect(&m_model, &AppModel::tickChanged, this, &TrayIcon::refresh);
    // Gives the record entry its text, as it was added with an empty one, and fills the icon and
    // tooltip before show() can read them.
    refresh();
}

TrayIcon::~TrayIcon() = default;

QImage TrayIcon::image(int pixels, bool recording)
{
    QImage out = CatMic::menuBarImage(pixels, QColor::fromRgb(Palette::trayGlyph));
    if (!recording || out.isNull())
        return out;
    // Red stays red on any panel: the dot is not tinted with the glyph. The red and the grey
    // are about as light as each other, so a clear ring keeps the dot apart from the glyph.
    const int dot = std::max(4, pixels * 9 / 20);
    // For 22 pixels the dot is 22 * 9 / 20 = 9 in whole numbers, so its square starts at (13, 13).
    const QRectF dotArea(pixels - dot, pixels - dot, dot, dot);
    const qreal ring = std::max(1.0, pixels / 22.0);
    const qreal inset = dot / 10.0; // the dot's own inset within its square
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Moving each edge by inset minus ring makes the erased disc one ring larger than the visible
    // dot. At 22 pixels that is 0.9 - 1, so the disc reaches 0.1 past the square.
    painter.drawEllipse(dotArea.adjusted(inset - ring, inset - ring, ring - inset, ring - inset));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(dotArea.topLeft(), CatMic::redDot(dot));
    return out;
}

QString TrayIcon::toolTipFor(std::optional<double> elapsedSeconds)
{
    if (!elapsedSeconds)
        return u"Kalvoro"_s;
    return Format::clock(*elapsedSeconds);
}

bool TrayIcon::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!m_tray) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        m_tray->setContextMenu(&m_menu);
        m_tray->setIcon(m_icon);
        m_tray->setToolTip(m_toolTip);
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                Q_EMIT panelRequested();
        });
    }
    m_tray->show();
    return true;
}

bool TrayIcon::isShown() const
{
    return m_tray && m_tray->isVisible();
}

QRect TrayIcon::geometry() const
{
    return m_tray ? m_tray->geometry() : QRect();
}

void TrayIcon::refresh()
{
    const bool recording = m_model.isRecording();
    m_record->setText(recording ? tr("Остановить запись") : tr("Начать запись"));

    // Clock ticks land here too, so the images are redrawn only when recording starts or stops.
    // The first call needs m_iconMade, because m_iconRecording starts out equal to the idle state.
    if (!m_iconMade || recording != m_iconRecording) {
        QIcon icon;
        for (int pixels : sizes)
            icon.addPixmap(QPixmap::fromImage(image(pixels, recording)));
        m_icon = icon;
        m_iconMade = true;
        m_iconRecording = recording;
        if (m_tray)
            m_tray->setIcon(m_icon);
    }
    const QString tip = toolTipFor(m_model.recordingElapsed());
    if (tip != m_toolTip) {
        m_toolTip = tip;
        if (m_tray)
            m_tray->setToolTip(m_toolTip);
    }
}

} // namespace kalvoro
