#pragma once

#include "Palette.h"
#include "ui/core/StatusText.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kalvoro {

// The colours, fonts, spacings and radii every screen uses, as one object per QML engine.
// Each colour resolves for the appearance in effect (`dark`); whoever owns the engine sets
// `dark` from the Appearance, and every binding to a colour follows at once.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

    Q_PROPERTY(QColor ink READ ink NOTIFY darkChanged)
    Q_PROPERTY(QColor onInk READ onInk NOTIFY darkChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY darkChanged)
    Q_PROPERTY(QColor hairline READ hairline NOTIFY darkChanged)
    Q_PROPERTY(QColor border READ border NOTIFY darkChanged)
    Q_PROPERTY(QColor panel READ panel NOTIFY darkChanged)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY darkChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY darkChanged)
    Q_PROPERTY(QColor selection READ selection NOTIFY darkChanged)
    Q_PROPERTY(QColor record READ record NOTIFY darkChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY darkChanged)
    Q_PROPERTY(QColor success READ success NOTIFY darkChanged)
    Q_PROPERTY(QColor warning READ warning NOTIFY darkChanged)
    Q_PROPERTY(QColor warningBg READ warningBg NOTIFY darkChanged)
    Q_PROPERTY(QColor focusRing READ focusRing NOTIFY darkChanged)
    // The glyph's red dot and the tile shadow keep one value in both appearances.
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    // Text on the record colour, white in both appearances.
    Q_PROPERTY(QColor onRecord READ onRecord CONSTANT)
    // The colour of each status tone, indexed by it: `Theme.toneColors[statusTone]`.
    Q_PROPERTY(QVariantList toneColors READ toneColors NOTIFY darkChanged)

    Q_PROPERTY(QFont mono READ mono CONSTANT)

    // Spacings and radii, in device-independent pixels.
    Q_PROPERTY(int spacingXS MEMBER spacingXS CONSTANT)
    Q_PROPERTY(int spacingS MEMBER spacingS CONSTANT)
    Q_PROPERTY(int spacingM MEMBER spacingM CONSTANT)
    Q_PROPERTY(int spacingL MEMBER spacingL CONSTANT)
    Q_PROPERTY(int spacingXL MEMBER spacingXL CONSTANT)
    // A settings row's least height: a switch's, so plain rows line up with the switched ones.
    Q_PROPERTY(int formRowHeight MEMBER formRowHeight CONSTANT)
    Q_PROPERTY(int radiusS MEMBER radiusS CONSTANT)
    Q_PROPERTY(int radiusM MEMBER radiusM CONSTANT)
    Q_PROPERTY(int radiusL MEMBER radiusL CONSTANT)
    Q_PROPERTY(int radiusTile MEMBER radiusTile CONSTANT)
    Q_PROPERTY(int focusRingWidth MEMBER focusRingWidth CONSTANT)
    Q_PROPERTY(int focusRingGap MEMBER focusRingGap CONSTANT)
    // A pressed filled control keeps this much of its fill; a disabled control is dimmed.
    Q_PROPERTY(double pressedOpacity MEMBER pressedOpacity CONSTANT)
    Q_PROPERTY(double disabledOpacity MEMBER disabledOpacity CONSTANT)
    Q_PROPERTY(double shadowOpacity MEMBER shadowOpacity CONSTANT)
    Q_PROPERTY(double floatingShadowOpacity MEMBER floatingShadowOpacity CONSTANT)
    // Secondary text drawn in the primary colour (hints on a banner, plain text buttons).
    Q_PROPERTY(double mutedOpacity MEMBER mutedOpacity CONSTANT)

public:
    explicit Theme(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    QColor ink() const { return Palette::ink.resolve(m_dark); }
    QColor onInk() const { return Palette::onInk.resolve(m_dark); }
    QColor secondary() const { return Palette::secondary.resolve(m_dark); }
    QColor hairline() const { return Palette::hairline.resolve(m_dark); }
    QColor border() const { return Palette::border.resolve(m_dark); }
    QColor panel() const { return Palette::panel.resolve(m_dark); }
    QColor sidebar() const { return Palette::sidebar.resolve(m_dark); }
    QColor surface() const { return Palette::surface.resolve(m_dark); }
    QColor selection() const { return Palette::selection.resolve(m_dark); }
    QColor record() const { return Palette::record.resolve(m_dark); }
    QColor accent() const { return Palette::accent.resolve(m_dark); }
    QColor success() const { return Palette::success.resolve(m_dark); }
    QColor warning() const { return Palette::warning.resolve(m_dark); }
    QColor warningBg() const { return Palette::warningBg.resolve(m_dark); }
    QColor focusRing() const { return Palette::focusRing.resolve(m_dark); }
    QColor shadow() const { return QColor(0, 0, 0); }
    QColor onRecord() const { return QColor(255, 255, 255); }
    QFont mono() const;
    QColor toneColor(ui::Status::Tone tone) const;
    QVariantList toneColors() const;

    // A speaker style resolved for the current appearance.
    QColor resolve(const DynamicColor &color) const { return color.resolve(m_dark); }

    int spacingXS = 4;
    int spacingS = 8;
    int spacingM = 12;
    int spacingL = 16;
    int spacingXL = 24;
    int formRowHeight = 40;
    int radiusS = 6;
    int radiusM = 10;
    int radiusL = 14;
    int radiusTile = 18;
    int focusRingWidth = 2;
    int focusRingGap = 2;
    double pressedOpacity = 0.85;
    double disabledOpacity = 0.4;
    double shadowOpacity = 0.12;
    double floatingShadowOpacity = 0.18;
    double mutedOpacity = 0.8;

Q_SIGNALS:
    void darkChanged();

private:
    bool m_dark = false;
};

} // namespace kalvoro
