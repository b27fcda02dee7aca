#include "platform/desktop/PortalColorScheme.h"
#include "support/DBusPeer.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.portal.Desktop"_s;
const QString path = u"/org/freedesktop/portal/desktop"_s;
const QString interface = u"org.freedesktop.portal.Settings"_s;

// The desktop portal's Settings interface// so that the application's blocking read really crosses the bus.
class PortalSettings : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // Atomic because the test sets the values on its own thread, while a read that blocks that
    // thread has to be answered on another.
    std::atomic<uint> scheme{0};
    // Older portals wrap the value in one more variant.
    std::atomic<bool> doubleWrapped{true};

public Q_SLOTS:
    QDBusVariant Read(const QString &nameSpace, const QString &key)
    {
        // Any other setting gets an empty string, so a read with the wrong namespace or key does
        // not produce a number.
        if (nameSpace != u"org.freedesktop.appearance" || key != u"color-scheme")
            return QDBusVariant(QVariant(QString()));
        const QVariant value = QVariant::fromValue(uint(scheme));
        // The return type is already one variant. With the flag set, the number 1 travels as a
        // variant inside a variant, otherwise as a single one, and the reader has to unwrap both.
        return doubleWrapped ? QDBusVariant(QVariant::fromValue(QDBusVariant(value))) : QDBusVariant(value);
    }
};

class Portal
{
public:
    void change(uint scheme, const QString &nameSpace = u"org.freedesktop.appearance"_s)
    {
        // Stored before the signal goes out, so a reader that asks again on the signal gets the
        // same value.
        settings.scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, u"SettingChanged"_s);
        signal << nameSpace << u"color-scheme"_s << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
        peer.connection().send(signal);
    }

    PortalSettings settings;
    // Declared after the settings it serves, so it is destroyed first and no call can reach
    // settings that are gone.
    test::DBusPeer peer{u"portal"_s, settings, path, service};
};

} // namespace

TEST(PortalColorScheme, ReadsThePreferenceAtStartInEitherWrapping)
{
    Portal portal;
    // Both values appear in both wrappings: 1 is dark and 2 is light, whichever way they are
    // packed.
    const struct
    {
        uint scheme;
        bool doubleWrapped;
        bool dark;
    } cases[] = {{1, true, true}, {1, false, true}, {2, true, false}, {2, false, false}};
    for (const auto &c : cases) {
        portal.settings.scheme = c.scheme;
        portal.settings.doubleWrapped = c.doubleWrapped;
        PortalColorScheme scheme;
        EXPECT_EQ(scheme.portalValue(), c.scheme);
        EXPECT_EQ(scheme.prefersDark(), c.dark) << c.scheme << c.doubleWrapped;
    }
}

TEST(PortalColorScheme, FollowsTheChangeSignal)
{
    Portal portal;
    portal.settings.scheme = 2;
    PortalColorScheme scheme;
    ASSERT_FALSE(scheme.prefersDark());
    // Attached after construction, so the first read is not counted as a change.
    QSignalSpy changed(&scheme, &ColorSchemeSource::changed);

    portal.change(1);
    ASSERT_TRUE(test::waitUntil([&] { return changed.size() == 1; }));
    EXPECT_TRUE(scheme.prefersDark());

    // Other settings of the portal are not ours.
    portal.change(2, u"org.gnome.desktop.interface"_s);
    test::spin(std::chrono::milliseconds(200));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(scheme.prefersDark());

    portal.change(2);
    ASSERT_TRUE(test::waitUntil([&] { return changed.size() == 2; }));
    EXPECT_FALSE(scheme.prefersDark());
}

TEST(PortalColorScheme, WithoutAPortalThePaletteDecides)
{
    // The private bus has no portal: the application palette (light here) decides.
    PortalColorScheme scheme;
    // An absent value differs from a portal that answers 0: here nobody answered at all.
    EXPECT_FALSE(scheme.portalValue().has_value());
    EXPECT_FALSE(scheme.prefersDark());
}

#include "PortalColorSchemeTest.moc"
