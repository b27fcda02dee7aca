#include "platform/x11/PrivateDisplay.h"
#include "support/EventLoop.h"

#include "platform/GlobalHotKey.h"
#include "platform/x11/XcbHotKeyBackend.h"
#include "platform/x11/XcbKeyTranslation.h"

#include <QCoreApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;

namespace kalvoro {
namespace {

using test::PrivateDisplay;
using test::waitUntil;
using test::X11Peer;
using test::xdotool;

// The modifier bits the display holds now (Caps Lock and Num Lock show here when on).
quint16 lockedModifiers()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    quint16 mask = 0;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        if (reply != nullptr)
            mask = reply->mask & 0xff;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return mask;
}

TEST(XcbKeyTranslation, MapsEventManagerNumbersToX11)
{
    using x11::XcbCombination;
    struct Row
    {
        const char *name;
        quint32 keyCode;
        quint32 modifiers;
        std::optional<XcbCombination> expected;
    };
    const quint16 control = XCB_MOD_MASK_CONTROL, alt = XCB_MOD_MASK_1, shift = XCB_MOD_MASK_SHIFT,
                  super = XCB_MOD_MASK_4;
    const std::vector<Row> rows{
        {"the app's Command+Option+R", 15, 2304, XcbCombination{'r', quint16(control | alt)}},
        {"S", 1, 2304, XcbCombination{'s', quint16(control | alt)}},
        {"Command alone is Ctrl", 15, 256, XcbCombination{'r', control}},
        {"Shift", 15, 512, XcbCombination{'r', shift}},
        {"Option alone is Alt", 15, 2048, XcbCombination{'r', alt}},
        {"Control is Super", 15, 4096, XcbCombination{'r', super}},
        {"all four", 15, 256 | 512 | 2048 | 4096, XcbCombination{'r', quint16(control | alt | shift | super)}},
        {"no modifiers", 15, 0, XcbCombination{'r', 0}},
        {"Caps Lock bit is ignored", 15, 2304 | 1024, XcbCombination{'r', quint16(control | alt)}},
        {"digit 1", 18, 256, XcbCombination{'1', control}},
        {"Return", 36, 256, XcbCombination{0xff0d, control}},
        {"Space", 49, 256, XcbCombination{' ', control}},
        {"F1", 122, 256, XcbCombination{0xffbe, control}},
        {"Up arrow", 126, 256, XcbCombination{0xff52, control}},
        {"ISO section key has no counterpart", 10, 2304, std::nullopt},
        {"out of range", 500, 2304, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(x11::translateHotKey(row.keyCode, row.modifiers), row.expected);
    }
}

TEST(XcbHotKeyBackend, OpenWithoutDisplayIsEmpty)
{
    const QByteArray previous = qgetenv("DISPLAY");
    const bool had = qEnvironmentVariableIsSet("DISPLAY");
    for (const char *display : {"", ":64999"}) {
        SCOPED_TRACE(display);
        if (*display == '\0')
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        EXPECT_EQ(XcbHotKeyBackend::open(), nullptr);
    }
    if (had)
        qputenv("DISPLAY", previous);
    else
        qunsetenv("DISPLAY");
}

class XcbHotKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.isRunning()) << "Xvfb did not start";
        m_backend = XcbHotKeyBackend::open();
        ASSERT_NE(m_backend, nullptr);
    }

    // Presses `keys` and returns once the application's action ran `expected` times in all.
    void pressAndWait(const char *keys, int expected)
    {
        ASSERT_TRUE(xdotool({u"key"_s, QString::fromLatin1(keys)}));
        EXPECT_TRUE(waitUntil([&] { return m_runs >= expected; })) << keys;
        EXPECT_EQ(m_runs, expected) << keys;
    }

    std::function<void()> countingAction()
    {
        return [this] {
            ++m_runs;
            m_onMainThread = m_onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }

    PrivateDisplay m_display;
    std::unique_ptr<XcbHotKeyBackend> m_backend;
    int m_runs = 0;
    bool m_onMainThread = true;
};

TEST_F(XcbHotKeyTest, FiresWhileAnotherClientHasTheFocus)
{
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    GlobalHotKey hotKey(*m_backend, GlobalHotKey::appKeyCode, GlobalHotKey::appModifiers, GlobalHotKey::appId,
                        countingAction());
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_EQ(hotKey.id(), 1u);

    pressAndWait("ctrl+alt+r", 1);
    pressAndWait("ctrl+alt+r", 2);
    // Ctrl+R goes to the window in front; the next press shows it never reached the action.
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+r"_s}));
    ASSERT_TRUE(xdotool({u"key"_s, u"alt+r"_s}));
    pressAndWait("ctrl+alt+r", 3);
    EXPECT_TRUE(m_onMainThread);
}

TEST_F(XcbHotKeyTest, HoldingTheKeysFiresOnce)
{
    GlobalHotKey hotKey(*m_backend, 15, 2304, 1, countingAction());
    ASSERT_TRUE(xdotool({u"keydown"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return m_runs >= 1; }));
    // Held well past the display's auto-repeat delay.
    test::spin(std::chrono::milliseconds(1500));
    ASSERT_TRUE(xdotool({u"keyup"_s, u"ctrl+alt+r"_s}));
    pressAndWait("ctrl+alt+r", 2);
}

TEST_F(XcbHotKeyTest, LockKeysDoNotMatter)
{
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    GlobalHotKey hotKey(*m_backend, GlobalHotKey::appKeyCode, GlobalHotKey::appModifiers, GlobalHotKey::appId,
                        countingAction());
    int expected = 0;
    for (const std::vector<const char *> &locks :
         std::vector<std::vector<const char *>>{{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}}) {
        SCOPED_TRACE(locks.size() == 2 ? "both" : locks.front());
        for (const char *lock : locks)
            ASSERT_TRUE(xdotool({u"key"_s, QString::fromLatin1(lock)}));
        ASSERT_NE(lockedModifiers(), 0) << "the lock did not engage";
        pressAndWait("ctrl+alt+r", ++expected);
        for (const char *lock : locks)
            ASSERT_TRUE(xdotool({u"key"_s, QString::fromLatin1(lock)}));
        ASSERT_EQ(lockedModifiers(), 0);
    }
}

TEST_F(XcbHotKeyTest, EachCombinationRunsOnlyItsOwnAction)
{
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    int recordRuns = 0;
    int otherRuns = 0;
    GlobalHotKey record(*m_backend, 15, 2304, 1, [&] { ++recordRuns; });
    GlobalHotKey other(*m_backend, 1, 2304, 2, [&] { ++otherRuns; });
    ASSERT_TRUE(record.isRegistered());
    ASSERT_TRUE(other.isRegistered());

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+s"_s}));
    ASSERT_TRUE(waitUntil([&] { return otherRuns == 1; }));
    EXPECT_EQ(recordRuns, 0);
    // Two hot keys, one connection to the backend: one press runs its action once.
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return recordRuns == 1; }));
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+s"_s}));
    ASSERT_TRUE(waitUntil([&] { return otherRuns == 2; }));
    EXPECT_EQ(recordRuns, 1);
}

TEST_F(XcbHotKeyTest, LaterHotKeyWithTheSameIdReplacesTheAction)
{
    int firstRuns = 0;
    GlobalHotKey first(*m_backend, 15, 2304, 1, [&] { ++firstRuns; });
    GlobalHotKey second(*m_backend, 15, 2304, 1, countingAction());
    pressAndWait("ctrl+alt+r", 1);
    EXPECT_EQ(firstRuns, 0);
}

TEST_F(XcbHotKeyTest, ReleasingTheObjectKeepsTheHotKey)
{
    {
        GlobalHotKey hotKey(*m_backend, 15, 2304, 1, countingAction());
    }
    pressAndWait("ctrl+alt+r", 1);
}

TEST_F(XcbHotKeyTest, IdWithoutActionDoesNothing)
{
    // Registered straight on the backend, so id 7 has no action.
    m_backend->registerHotKey(1, 2304, 7);
    EXPECT_TRUE(m_backend->isRegistered(7));
    GlobalHotKey hotKey(*m_backend, 15, 2304, 1, countingAction());
    int pressedSeven = 0;
    QObject::connect(m_backend.get(), &HotKeyBackend::pressed, [&](quint32 id) { pressedSeven += id == 7 ? 1 : 0; });

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+s"_s}));
    ASSERT_TRUE(waitUntil([&] { return pressedSeven == 1; }));
    pressAndWait("ctrl+alt+r", 1);
}

TEST_F(XcbHotKeyTest, CombinationHeldByAnotherClientIsLeftSilently)
{
    X11Peer holder(u"grab"_s);
    ASSERT_TRUE(holder.isReady());
    int recordRuns = 0;
    GlobalHotKey record(*m_backend, 15, 2304, 1, [&] { ++recordRuns; });
    GlobalHotKey other(*m_backend, 1, 2304, 2, countingAction());
    EXPECT_FALSE(record.isRegistered());
    EXPECT_TRUE(other.isRegistered());

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    pressAndWait("ctrl+alt+s", 1);
    EXPECT_EQ(recordRuns, 0);
    EXPECT_TRUE(m_backend->isConnected());
}

TEST_F(XcbHotKeyTest, LostDisplayStopsListening)
{
    GlobalHotKey hotKey(*m_backend, 15, 2304, 1, countingAction());
    ASSERT_TRUE(m_backend->isConnected());
    m_display.kill();
    EXPECT_TRUE(waitUntil([&] { return !m_backend->isConnected(); }));
    // Nothing more to read; registering on the dead connection is a no-op.
    QCoreApplication::processEvents();
    GlobalHotKey later(*m_backend, 1, 2304, 2, countingAction());
    EXPECT_FALSE(later.isRegistered());
    EXPECT_EQ(m_runs, 0);
}

} // namespace
} // namespace kalvoro
