#include "platform/FallbackHotKeyBackend.h"
#include "platform/GlobalHotKey.h"
#include "platform/desktop/PortalHotKeyBackend.h"
#include "platform/x11/PrivateDisplay.h"
#include "platform/x11/XcbHotKeyBackend.h"
#include "support/EventLoop.h"
#include "support/GlobalShortcutsPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kalvoro;
using namespace Qt::StringLiterals;

namespace {

using test::GlobalShortcutsPortal;
using test::waitUntil;
using Way = HotKeyBackend::Way;

// The name ties everything together: it is sent when binding and comes back in each activation.
// The id is what the rest of the application uses for the same shortcut.
const std::vector<PortalShortcut> appShortcuts{
    {GlobalHotKey::appID, u"toggle-recording"_s, u"Начать или остановить запись"_s}};

std::unique_ptr<HotKeyBackend> portalBackend()
{
    return std::make_unique<PortalHotKeyBackend>(QDBusConnection::sessionBus(), appShortcuts);
}

// The application's hot key over the portal, with a fallback that only counts its use
// unless the test gives a real one.
struct HotKey
{
    // An empty factory is replaced by one that counts and returns no backend, so after a failed
    // portal the way becomes None. A given factory is used as it is, and then the count stays 0.
    explicit HotKey(FallbackHotKeyBackend::Factory fallback = {})
        : backend(portalBackend(), fallback ? std::move(fallback) : FallbackHotKeyBackend::Factory([this] {
                      ++fallbacks;
                      return std::unique_ptr<HotKeyBackend>();
                  })),
          hotKey(backend, GlobalHotKey::appKeys, GlobalHotKey::appID, [this] { ++runs; })
    {}

    // The counters come before the backend and the hot key because the callbacks of both write to
    // them. The hot key comes last, so it is destroyed while its backend still exists.
    int fallbacks = 0;
    int runs = 0;
    FallbackHotKeyBackend backend;
    GlobalHotKey hotKey;
};

// Anyone on the bus; ordered after its earlier messages by a round trip to the bus.
class Impostor
{
public:
    void send(const QDBusMessage &message)
    {
        m_connection.send(message);
        // Sending only queues the message. The call waits for the bus itself to reply, and since
        // one connection's messages are handled in order, the bus has passed on the signal by
        // then.
        m_connection.call(QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                                         u"org.freedesktop.DBus.Peer"_s, u"Ping"_s));
    }
    ~Impostor() { QDBusConnection::disconnectFromBus(u"impostor"_s); }

private:
    QDBusConnection m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"impostor"_s);
};

} // namespace

TEST(PortalHotKey, BindsThePreferredTriggerAndTogglesOnActivation)
{
    GlobalShortcutsPortal::Script script;
    script.assigned = u"Ctrl+Alt+R"_s;
    GlobalShortcutsPortal portal(script);
    HotKey key;
    // Waiting for the desktop: the portal is the way, nothing bound yet.
    EXPECT_EQ(key.backend.way(), Way::Portal);
    // Constructing the key only starts the exchange with the portal. Replies need the event loop,
    // which has not run yet.
    EXPECT_FALSE(key.hotKey.isRegistered());

    ASSERT_TRUE(waitUntil([&] { return key.hotKey.isRegistered(); }));
    EXPECT_EQ(portal.sessionCount(), 1);
    const QList<test::PortalShortcutEntry> bound = portal.boundShortcuts();
    // Has to stop the test on failure, because the lines below index the first entry.
    ASSERT_EQ(bound.size(), 1);
    EXPECT_EQ(bound[0].name, u"toggle-recording"_s);
    EXPECT_EQ(bound[0].properties.value(u"description"_s).toString(), u"Начать или остановить запись"_s);
    // This is what the application asks for, in the portal's notation. The trigger read below is
    // what the portal says it assigned, in its own wording.
    EXPECT_EQ(bound[0].properties.value(u"preferred_trigger"_s).toString(), u"CTRL+ALT+r"_s);
    EXPECT_EQ(key.backend.way(), Way::Portal);
    EXPECT_EQ(key.backend.trigger(GlobalHotKey::appID), u"Ctrl+Alt+R"_s);

    portal.activate(u"toggle-recording"_s);
    ASSERT_TRUE(waitUntil([&] { return key.runs == 1; }));
    // A shortcut of someone else's name is not ours; the next one shows it never ran.
    portal.activate(u"something-else"_s);
    portal.activate(u"toggle-recording"_s);
    ASSERT_TRUE(waitUntil([&] { return key.runs >= 2; }));
    // Signals from one sender arrive in order, so the foreign one was handled before the last. Had
    // it run the action, the count would be 3.
    EXPECT_EQ(key.runs, 2);

    // The user gives it other keys in the desktop's settings.
    QSignalSpy changed(&key.backend, &HotKeyBackend::stateChanged);
    portal.changeTrigger(u"toggle-recording"_s, u"Super+F9"_s);
    ASSERT_TRUE(waitUntil([&] { return key.backend.trigger(GlobalHotKey::appID) == u"Super+F9"_s; }));
    // The number of signals for one change is not fixed; listeners only need to hear of it at
    // least once.
    EXPECT_GE(changed.size(), 1);
    EXPECT_TRUE(key.hotKey.isRegistered());
    EXPECT_EQ(key.fallbacks, 0);
}

TEST(PortalHotKey, OnlyThePortalsOwnSignalsCount)
{
    GlobalShortcutsPortal portal;
    HotKey key;
    ASSERT_TRUE(waitUntil([&] { return key.hotKey.isRegistered(); }));
    const QString session = portal.session();

    Impostor impostor;
    impostor.send(test::activatedSignal(session, u"toggle-recording"_s));
    // If this were believed, the trigger would read Ctrl+Q at the end.
    impostor.send(test::shortcutsChangedSignal(session, u"toggle-recording"_s, u"Ctrl+Q"_s));
    // The portal's own signal, sent after those reached the application's queue.
    portal.activate(u"toggle-recording"_s);
    ASSERT_TRUE(waitUntil([&] { return key.runs >= 1; }));
    // The impostor's activation was ahead in the queue, so believing it would have made this 2.
    EXPECT_EQ(key.runs, 1);
    EXPECT_EQ(key.backend.trigger(GlobalHotKey::appID), u"Ctrl+Alt+R"_s);
}

TEST(PortalHotKey, FallsBackToTheX11GrabWhereThePortalCannotServe)
{
    // The display must be up before the fallback opens its connection, and it outlives all cases.
    test::PrivateDisplay display;
    ASSERT_TRUE(display.isRunning()) << "Xvfb did not start";
    struct Case
    {
        const char *name;
        std::optional<GlobalShortcutsPortal::Script> portal; // none: no portal on the bus
    };
    GlobalShortcutsPortal::Script withoutInterface, tooOld, sessionRefused, bindCancelled;
    // Each script breaks a different step: finding the interface, accepting its version, creating
    // the session, binding the shortcut. In the portal protocol a response of 0 is success, 1 is
    // cancelled by the user and 2 is ended in another way.
    withoutInterface.hasInterface = false;
    tooOld.version = 0;
    sessionRefused.sessionResponse = 2;
    bindCancelled.bindResponse = 1;
    const Case cases[] = {
        {"no portal", std::nullopt},
        {"a portal without global shortcuts", withoutInterface},
        {"a version too old", tooOld},
        {"the session refused", sessionRefused},
        {"the binding cancelled", bindCancelled},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GlobalShortcutsPortal> portal;
        if (c.portal)
            portal = std::make_unique<GlobalShortcutsPortal>(*c.portal);
        auto key = std::make_unique<HotKey>([] { return XcbHotKeyBackend::open(); });
        ASSERT_TRUE(waitUntil([&] { return key->backend.way() == Way::X11Grab; }));
        // Not waited for: once the way reads as the grab, the shortcut must already be registered
        // there.
        ASSERT_TRUE(key->hotKey.isRegistered());
        EXPECT_EQ(key->backend.trigger(GlobalHotKey::appID), u"Ctrl+Alt+R"_s);
        // A real key press on the private display, so the grab itself is tested and not only the
        // backend's state.
        ASSERT_TRUE(test::xdotool({u"key"_s, u"ctrl+alt+r"_s}));
        EXPECT_TRUE(waitUntil([&] { return key->runs == 1; }));
        // The grab goes with the backend, so the next case can take it.
        key.reset();
    }
}

TEST(PortalHotKey, APortalThatGoesAwayHandsOverToTheFallback)
{
    auto portal = std::make_unique<GlobalShortcutsPortal>();
    HotKey key;
    ASSERT_TRUE(waitUntil([&] { return key.hotKey.isRegistered(); }));
    // The portal leaves the bus after a successful binding, so this tests the loss of a working
    // shortcut, not a failure at the start.
    portal.reset();
    ASSERT_TRUE(waitUntil([&] { return key.fallbacks == 1; }));
    // The counting fallback gives no backend, so nothing holds the shortcut any more and the key
    // must say so.
    EXPECT_EQ(key.backend.way(), Way::None);
    EXPECT_FALSE(key.hotKey.isRegistered());
}
