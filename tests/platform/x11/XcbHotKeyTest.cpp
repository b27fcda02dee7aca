/*
 * Checks the hot-key code at two levels: tables that turn Qt combinations into X11 keysyms, portal
 * triggers and labels, and live runs where xdotool presses keys on a private Xvfb server. In a
 * live run the fixture puts up the display and opens the backend on it, then the test registers
 * actions that bump counters. Presses come from another process and arrive later, so tests wait
 * for a condition before they compare counts. To show that a key did nothing, several tests press
 * another one that does fire and look at the totals afterwards.
 */
#include "platform/x11/PrivateDisplay.h"
#include "support/EventLoop.h"

#include "platform/GlobalHotKey.h"
#include "platform/HotKeyKeys.h"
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

constexpr QKeyCombination ctrlAltR = Qt::ControlModifier | Qt::AltModifier | Qt::Key_R;
constexpr QKeyCombination ctrlAltS = Qt::ControlModifier | Qt::AltModifier | Qt::Key_S;

// The modifier bits the display holds now (Caps Lock and Num Lock show here when on).
quint16 lockedModifiers()
{
    // A short-lived connection of its own, found through DISPLAY, so the query leaves the
    // backend's event queue alone.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    quint16 mask = 0;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_query_pointer_reply_t *reply =
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr);
        // The low eight bits are the modifiers, Shift to Mod5; the bits above them are pointer
        // buttons and would make the mask nonzero without any lock.
        if (reply != nullptr)
            mask = reply->mask & 0xff;
        std::free(reply);
    }
    // Needed after a failed connect as well: xcb_connect returns an object to release even then.
    xcb_disconnect(connection);
    return mask;
}

// Needs no display: the translation is compared with fixed keysyms and modifier bits. Letters are
// expected as lower-case keysyms even with Shift, which shows only in the mask.
TEST(XcbKeyTranslation, MapsQtCombinationsToX11)
{
    using x11::XcbCombination;
    struct Row
    {
        const char *name;
        QKeyCombination keys;
        // Empty when the key has no translation; an empty optional equals only another empty one,
        // so a wrong guess by the translation fails the row.
        std::optional<XcbCombination> expected;
    };
    // Alt is expected on Mod1 and Super on Mod4. Ctrl+Alt is then 4 + 8 = 12, and all four
    // modifiers give 4 + 8 + 1 + 64 = 77.
    const quint16 control = XCB_MOD_MASK_CONTROL, alt = XCB_MOD_MASK_1, shift = XCB_MOD_MASK_SHIFT,
                  super = XCB_MOD_MASK_4;
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    const std::vector<Row> rows{
        {"the app's Ctrl+Alt+R", GlobalHotKey::appKeys, XcbCombination{'r', quint16(control | alt)}},
        {"S", ctrlAlt | Qt::Key_S, XcbCombination{'s', quint16(control | alt)}},
        {"Ctrl alone", Qt::ControlModifier | Qt::Key_R, XcbCombination{'r', control}},
        {"Shift", Qt::ShiftModifier | Qt::Key_R, XcbCombination{'r', shift}},
        {"Alt alone", Qt::AltModifier | Qt::Key_R, XcbCombination{'r', alt}},
        {"Meta is Super", Qt::MetaModifier | Qt::Key_R, XcbCombination{'r', super}},
        {"all four", Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier | Qt::Key_R,
         XcbCombination{'r', quint16(control | alt | shift | super)}},
        {"no modifiers", Qt::NoModifier | Qt::Key_R, XcbCombination{'r', 0}},
        {"the keypad flag is ignored", ctrlAlt | Qt::KeypadModifier | Qt::Key_R,
         XcbCombination{'r', quint16(control | alt)}},
        {"digit 1", Qt::ControlModifier | Qt::Key_1, XcbCombination{'1', control}},
        {"Return", Qt::ControlModifier | Qt::Key_Return, XcbCombination{0xff0d, control}},
        {"Space", Qt::ControlModifier | Qt::Key_Space, XcbCombination{' ', control}},
        {"F1", Qt::ControlModifier | Qt::Key_F1, XcbCombination{0xffbe, control}},
        {"F12", Qt::ControlModifier | Qt::Key_F12, XcbCombination{0xffc9, control}},
        {"Up arrow", Qt::ControlModifier | Qt::Key_Up, XcbCombination{0xff52, control}},
        {"the section key has no keysym here", ctrlAlt | Qt::Key_section, std::nullopt},
        {"an unknown key", ctrlAlt | Qt::Key_unknown, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(x11::translateHotKey(row.keys), row.expected);
    }
}

// The two spellings differ in more than case: Return is "Return" for the portal but "Enter" in the
// label, and Meta is LOGO or Super. Modifiers come out in a fixed order whatever order they were
// combined in, and a key without a name gives no text in either form.
TEST(HotKeyKeys, NamesCombinationsForThePortalAndForPeople)
{
    const struct
    {
        QKeyCombination keys;
        std::optional<QString> portal;
        std::optional<QString> label;
    } rows[] = {
        {GlobalHotKey::appKeys, u"CTRL+ALT+r"_s, u"Ctrl+Alt+R"_s},
        {Qt::ShiftModifier | Qt::MetaModifier | Qt::ControlModifier | Qt::Key_F9, u"CTRL+SHIFT+LOGO+F9"_s,
         u"Ctrl+Shift+Super+F9"_s},
        {Qt::AltModifier | Qt::Key_Return, u"ALT+Return"_s, u"Alt+Enter"_s},
        {Qt::ControlModifier | Qt::Key_Equal, u"CTRL+equal"_s, u"Ctrl+="_s},
        {Qt::NoModifier | Qt::Key_7, u"7"_s, u"7"_s},
        {Qt::ControlModifier | Qt::Key_section, std::nullopt, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label.value_or(u"none"_s).toStdString());
        EXPECT_EQ(portalTrigger(row.keys), row.portal);
        EXPECT_EQ(combinationLabel(row.keys), row.label);
    }
}

TEST(XcbHotKeyBackend, OpenWithoutDisplayIsEmpty)
{
    // The environment belongs to the whole process, so the value is saved here and restored below
    // for the tests that follow.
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

// Each test gets a new server, backend and run count, so grabs and lock states cannot carry over
// from one test to the next.
class XcbHotKeyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_display.isRunning()) << "Xvfb did not start";
        // Opened only after the display is up, because m_display's constructor is what sets
        // DISPLAY.
        m_backend = XcbHotKeyBackend::open();
        ASSERT_NE(m_backend, nullptr);
    }

    // Presses `keys` and returns once the application's action ran `expected` times in all.
    void pressAndWait(const char *keys, int expected)
    {
        ASSERT_TRUE(xdotool({u"key"_s, QString::fromLatin1(keys)}));
        // Waits for at least `expected` and then compares exactly, so a surplus run fails instead
        // of passing as enough. `expected` is the total since the test began: a second press
        // passes 2, not 1.
        EXPECT_TRUE(waitUntil([&] { return m_runs >= expected; })) << keys;
        EXPECT_EQ(m_runs, expected) << keys;
    }

    std::function<void()> countingAction()
    {
        return [this] {
            ++m_runs;
            // Once one run happens on another thread the flag stays false, so a single check at
            // the end covers all runs.
            m_onMainThread = m_onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }

    // The order matters: members are destroyed in reverse, so the backend goes while its server is
    // still running.
    PrivateDisplay m_display;
    std::unique_ptr<XcbHotKeyBackend> m_backend;
    int m_runs = 0;
    bool m_onMainThread = true;
};

TEST_F(XcbHotKeyTest, FiresWhileAnotherClientHasTheFocus)
{
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    GlobalHotKey hotKey(*m_backend, GlobalHotKey::appKeys, GlobalHotKey::appID, countingAction());
    EXPECT_TRUE(hotKey.isRegistered());
    EXPECT_EQ(hotKey.id(), 1u);

    pressAndWait("ctrl+alt+r", 1);
    pressAndWait("ctrl+alt+r", 2);
    // Ctrl+R goes to the window in front; the next press shows it never reached the action.
    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+r"_s}));
    // Each of these presses lacks one modifier of the combination. If either had fired, the total
    // after the next full press would be above 3.
    ASSERT_TRUE(xdotool({u"key"_s, u"alt+r"_s}));
    pressAndWait("ctrl+alt+r", 3);
    EXPECT_TRUE(m_onMainThread);
}

TEST_F(XcbHotKeyTest, HoldingTheKeysFiresOnce)
{
    // The X server repeats a held key as further presses, which must not count as new ones.
    GlobalHotKey hotKey(*m_backend, ctrlAltR, 1, countingAction());
    ASSERT_TRUE(xdotool({u"keydown"_s, u"ctrl+alt+r"_s}));
    ASSERT_TRUE(waitUntil([&] { return m_runs >= 1; }));
    // Held well past the display's auto-repeat delay.
    test::spin(std::chrono::milliseconds(1500));
    ASSERT_TRUE(xdotool({u"keyup"_s, u"ctrl+alt+r"_s}));
    // A total of 2 proves both halves: the repeats added nothing, and the release made the hot key
    // ready to fire again.
    pressAndWait("ctrl+alt+r", 2);
}

// An X11 key grab matches the exact modifier state, and Caps Lock and Num Lock are part of that
// state. Each lock and both together are therefore tried.
TEST_F(XcbHotKeyTest, LockKeysDoNotMatter)
{
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    GlobalHotKey hotKey(*m_backend, GlobalHotKey::appKeys, GlobalHotKey::appID, countingAction());
    int expected = 0;
    for (const std::vector<const char *> &locks :
         std::vector<std::vector<const char *>>{{"Caps_Lock"}, {"Num_Lock"}, {"Caps_Lock", "Num_Lock"}}) {
        SCOPED_TRACE(locks.size() == 2 ? "both" : locks.front());
        for (const char *lock : locks)
            ASSERT_TRUE(xdotool({u"key"_s, QString::fromLatin1(lock)}));
        ASSERT_NE(lockedModifiers(), 0) << "the lock did not engage";
        pressAndWait("ctrl+alt+r", ++expected);
        // A lock key toggles, so pressing it again turns it off. The zero check after this keeps
        // one row's lock from leaking into the next.
        for (const char *lock : locks)
            ASSERT_TRUE(xdotool({u"key"_s, QString::fromLatin1(lock)}));
        ASSERT_EQ(lockedModifiers(), 0);
    }
}

// The presses are S, R, S, so the totals must end at 2 for `other` and 1 for `record`. The last S
// also gives a stray second run of `record` time to show up.
TEST_F(XcbHotKeyTest, EachCombinationRunsOnlyItsOwnAction)
{
    X11Peer front(u"focus"_s);
    ASSERT_TRUE(front.isReady());
    int recordRuns = 0;
    int otherRuns = 0;
    GlobalHotKey record(*m_backend, ctrlAltR, 1, [&] { ++recordRuns; });
    GlobalHotKey other(*m_backend, ctrlAltS, 2, [&] { ++otherRuns; });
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

// Both objects share one combination and one id while alive; only the later action may run.
TEST_F(XcbHotKeyTest, LaterHotKeyWithTheSameIdReplacesTheAction)
{
    int firstRuns = 0;
    GlobalHotKey first(*m_backend, ctrlAltR, 1, [&] { ++firstRuns; });
    GlobalHotKey second(*m_backend, ctrlAltR, 1, countingAction());
    pressAndWait("ctrl+alt+r", 1);
    EXPECT_EQ(firstRuns, 0);
}

TEST_F(XcbHotKeyTest, ReleasingTheObjectKeepsTheHotKey)
{
    {
        GlobalHotKey hotKey(*m_backend, ctrlAltR, 1, countingAction());
    }
    // The object is already gone here. The action captures the fixture and not the object, so it
    // is still valid to call.
    pressAndWait("ctrl+alt+r", 1);
}

TEST_F(XcbHotKeyTest, IdWithoutActionDoesNothing)
{
    // Registered straight on the backend, so id 7 has no action.
    m_backend->registerHotKey(ctrlAltS, 7);
    EXPECT_TRUE(m_backend->isRegistered(7));
    GlobalHotKey hotKey(*m_backend, ctrlAltR, 1, countingAction());
    // Counting the backend's own signal proves that the press arrived; without it, a lost key
    // would look the same as an id without an action.
    int pressedSeven = 0;
    QObject::connect(m_backend.get(), &HotKeyBackend::pressed, [&](quint32 id) { pressedSeven += id == 7 ? 1 : 0; });

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+s"_s}));
    ASSERT_TRUE(waitUntil([&] { return pressedSeven == 1; }));
    pressAndWait("ctrl+alt+r", 1);
}

TEST_F(XcbHotKeyTest, CombinationHeldByAnotherClientIsLeftSilently)
{
    // The peer must hold the grab before the backend asks for it: X gives a key combination on a
    // window to the first client and refuses the next.
    X11Peer holder(u"grab"_s);
    ASSERT_TRUE(holder.isReady());
    int recordRuns = 0;
    GlobalHotKey record(*m_backend, ctrlAltR, 1, [&] { ++recordRuns; });
    GlobalHotKey other(*m_backend, ctrlAltS, 2, countingAction());
    EXPECT_FALSE(record.isRegistered());
    EXPECT_TRUE(other.isRegistered());

    ASSERT_TRUE(xdotool({u"key"_s, u"ctrl+alt+r"_s}));
    // The second combination still works after the refusal, and its press comes after the R press,
    // so `recordRuns` is read once that one had its chance.
    pressAndWait("ctrl+alt+s", 1);
    EXPECT_EQ(recordRuns, 0);
    // A refused grab is an error for one request and must not be taken for a lost connection.
    EXPECT_TRUE(m_backend->isConnected());
}

TEST_F(XcbHotKeyTest, LostDisplayStopsListening)
{
    GlobalHotKey hotKey(*m_backend, ctrlAltR, 1, countingAction());
    ASSERT_TRUE(m_backend->isConnected());
    m_display.kill();
    // The loss is noticed some time after the server dies, so the state is polled, not read once.
    EXPECT_TRUE(waitUntil([&] { return !m_backend->isConnected(); }));
    // Nothing more to read; registering on the dead connection is a no-op.
    QCoreApplication::processEvents();
    GlobalHotKey later(*m_backend, ctrlAltS, 2, countingAction());
    // The object can still be built on a dead connection; the failure shows only in
    // isRegistered().
    EXPECT_FALSE(later.isRegistered());
    EXPECT_EQ(m_runs, 0);
}

} // namespace
} // namespace kalvoro
