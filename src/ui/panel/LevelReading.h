#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// A track's level on the panel's meter: decibels on a 60 dB scale of 24 segments.
namespace Meter {
inline constexpr int segments = 24;
// 20·log10 of the linear level; −60 for silence or anything not above 0.
float decibels(float level);
// Lit segments, halves rounded away from zero; not clamped above, so a level over 1
// lights all 24 (and reports more).
int litSegments(float level);
// "Микрофон: уровень -20 дБ", the decibels truncated toward zero.
QString accessibleText(const QString &title, float level);
} // namespace Meter

// One meter's reading for QML: set `title` and `level`, read what to draw.
class LevelReading : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY changed)
    Q_PROPERTY(int lit READ lit NOTIFY changed)
    Q_PROPERTY(int segments READ segments CONSTANT)
    Q_PROPERTY(QString accessibleText READ accessibleText NOTIFY changed)

public:
    explicit LevelReading(QObject *parent = nullptr) : QObject(parent) {}

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    float level() const { return m_level; }
    void setLevel(float level);
    int lit() const { return Meter::litSegments(m_level); }
    int segments() const { return Meter::segments; }
    QString accessibleText() const { return Meter::accessibleText(m_title, m_level); }

Q_SIGNALS:
    void changed();

private:
    QString m_title;
    float m_level = 0;
};

} // namespace kalvoro::ui
