/*
 * Answers whether the desktop prefers dark from a cached portal value, falling back to the
 * application's palette. The constructor fills the cache with one blocking read, and
 * settingChanged() keeps it current and announces changes. Both pass the value through schemeOf(),
 * so an unreadable one counts as absent.
 */
#include "PortalColorScheme.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString settingsInterface = u"org.freedesktop.portal.Settings"_s;
const QString appearanceNamespace = u"org.freedesktop.appearance"_s;
const QString colorSchemeKey = u"color-scheme"_s;

// Read answers a variant holding the value, some portals one more variant around it.
std::optional<uint> schemeOf(QVariant value)
{
    // Peels off every layer: a variant in a variant holding 1 gives 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return scheme;
}

bool paletteIsDark()
{
    // Without a GUI application there is no palette to ask, so the answer is light.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return false;
    // Lightness runs from 0 to 255, so 128 splits it in half: a window colour of #202020 has 32
    // and counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject *parent)
    : ColorSchemeSource(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, u"Read"_s);
    read << appearanceNamespace << colorSchemeKey;
    // Read once at start, briefly: a desktop without a portal answers at once with an error.
    const QDBusMessage answer = m_bus.call(read, QDBus::Block, 1000);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        m_portal = schemeOf(answer.arguments().constFirst());
    // Subscribed even when the read failed, so a portal that reports the setting later is still
    // followed.
    m_bus.connect(portalService, portalPath, settingsInterface, u"SettingChanged"_s, this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
}

bool PortalColorScheme::prefersDark() const
{
    // An empty optional equals neither number, so an absent value, 0 and any unknown number all
    // end at the palette.
    if (m_portal == 1u)
        return true;
    if (m_portal == 2u)
        return false;
    return paletteIsDark();
}

void PortalColorScheme::settingChanged(const QString &nameSpace, const QString &key, const QDBusVariant &value)
{
    if (nameSpace != appearanceNamespace || key != colorSchemeKey)
        return;
    const std::optional<uint> scheme = schemeOf(value.variant());
    // Absent and 0 differ here, so going from one to the other emits changed() although
    // prefersDark() treats them alike.
    if (scheme == m_portal)
        return;
    // Stored before the signal, so a slot that calls prefersDark() gets the new answer.
    m_portal = scheme;
    Q_EMIT changed();
}

} // namespace kalvoro
