/*
 * Checks the settings text that tells the user how the global hot key is caught and which keys are
 * bound. The first test feeds fixed rows to the text function and asks a status with no backend.
 * The second drives the live chain: a scripted portal service answers over the session bus, the
 * backend passes the answer on, and HotKeyStatus turns it into way, trigger and text.
 */
#include "ui/settings/HotKeyStatus.h"
#include "platform/FallbackHotKeyBackend.h"
#include "platform/GlobalHotKey.h"
#include "platform/desktop/PortalHotKeyBackend.h"
#include "support/EventLoop.h"
#include "support/GlobalShortcutsPortal.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::ui;
using namespace Qt::StringLiterals;
using Way = HotKeyBackend::Way;

TEST(HotKeyStatus, SaysWhichWayAndWhichKeys)
{
    const struct
    {
        Way way;
        bool registered;
        QString trigger;
        QString text;
    } rows[] = {
        {Way::Portal, true, u"Ctrl+Alt+R"_s, u"Системная комбинация (портал): Ctrl+Alt+R"_s},
        {Way::Portal, true, QString(), u"Системная комбинация (портал): не назначена"_s},
        {Way::Portal, false, QString(), u"Системная комбинация (портал): ждёт подтверждения"_s},
        {Way::X11Grab, true, u"Ctrl+Alt+R"_s, u"Перехват клавиш X11: Ctrl+Alt+R"_s},
        {Way::X11Grab, false, QString(), u"Перехват клавиш X11: комбинация занята другой программой"_s},
        {Way::None, false, QString(), u"Нет — назначьте «kalvoro --toggle» в настройках системы"_s},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SettingsText::hotKey(row.way, row.registered, row.trigger), row.text) << row.text.toStdString();

    // With no backend set, the status gives the same text as the Way::None row above.
    HotKeyStatus none;
    EXPECT_EQ(none.way(), Way::None);
    EXPECT_EQ(none.text(), u"Нет — назначьте «kalvoro --toggle» в настройках системы"_s);
}

TEST(HotKeyStatus, FollowsTheTriggerTheDesktopAssigns)
{
    test::GlobalShortcutsPortal::Script script;
    script.assigned = u"Ctrl+Alt+R"_s;
    test::GlobalShortcutsPortal portal(script);
    FallbackHotKeyBackend backend(
        std::make_unique<PortalHotKeyBackend>(QDBusConnection::sessionBus(),
                                              std::vector<PortalShortcut>{{GlobalHotKey::appID, u"toggle-recording"_s,
                                                                           u"Начать или остановить запись"_s}}),
        {});
    HotKeyStatus status;
    // The status is attached before the hot key is created, so it sees the binding from its
    // unregistered state onwards.
    status.setBackend(&backend);
    QSignalSpy changed(&status, &HotKeyStatus::changed);
    GlobalHotKey hotKey(backend, GlobalHotKey::appKeys, GlobalHotKey::appID, [] {});
    // No event loop has run since the hot key was created, so the portal's answer cannot have been
    // handled yet.
    EXPECT_EQ(status.text(), u"Системная комбинация (портал): ждёт подтверждения"_s);

    ASSERT_TRUE(test::waitUntil([&] { return status.registered(); }));
    EXPECT_EQ(status.way(), Way::Portal);
    EXPECT_EQ(status.trigger(), u"Ctrl+Alt+R"_s);
    EXPECT_EQ(status.text(), u"Системная комбинация (портал): Ctrl+Alt+R"_s);
    EXPECT_GE(changed.size(), 1);

    // Changed in the desktop's settings, or taken away.
    portal.changeTrigger(u"toggle-recording"_s, u"Super+F9"_s);
    ASSERT_TRUE(test::waitUntil([&] { return status.trigger() == u"Super+F9"_s; }));
    EXPECT_EQ(status.text(), u"Системная комбинация (портал): Super+F9"_s);
    portal.changeTrigger(u"toggle-recording"_s, QString());
    // Losing the keys is not losing the registration: the text becomes "не назначена", not "ждёт
    // подтверждения".
    ASSERT_TRUE(test::waitUntil([&] { return status.trigger().isEmpty(); }));
    EXPECT_EQ(status.text(), u"Системная комбинация (портал): не назначена"_s);
}
