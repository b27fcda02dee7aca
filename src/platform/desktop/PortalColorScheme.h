#pragma once

#include "platform/ColorSchemeSource.h"

#include <QDBusConnection>
#include <QDBusVariant>

#include <optional>

namespace kalvoro {

// The desktop's colour-scheme preference: the "color-scheme" setting of the desktop portal
// (org.freedesktop.appearance), read at start and followed on its change signal. Without a
// portal, or when it states no preference, the lightness of the application palette's
// window colour decides.
class PortalColorScheme : public ColorSchemeSource
{
    Q_OBJECT
public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    bool prefersDark() const override;
    // The portal's answer: 1 prefers dark, 2 prefers light, 0 no preference; absent without
    // a portal.
    std::optional<uint> portalValue() const { return m_portal; }

private Q_SLOTS:
    void settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value);

private:
    QDBusConnection m_bus;
    std::optional<uint> m_portal;
};

} // namespace kalvoro
