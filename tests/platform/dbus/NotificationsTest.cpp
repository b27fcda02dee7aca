// Desktop notifications on a private session bus, against a stand-in notification server:
// what the notifier sends, which signals it heeds, and the transcript notifications the
// model's sync changes turn into.

#include "NotificationServer.h"

#include "app/ModelHarness.h"
#include "app/TranscriptNotifications.h"
#include "platform/dbus/FreedesktopNotifier.h"
#include "support/DBusPeer.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

class NotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        peer = std::make_unique<DBusPeer>(u"notifications"_s, *server, QString::fromLatin1(NotificationServer::path),
                                          QString::fromLatin1(FreedesktopNotifier::service));
        ASSERT_TRUE(waitUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QString::fromLatin1(FreedesktopNotifier::service));
        }));
    }
    void TearDown() override
    {
        peer.reset();
        delete server;
    }

    // Waits for the n-th Notify call and returns it.
    NotificationServer::Call waitCall(qsizetype n)
    {
        EXPECT_TRUE(waitUntil([&] { return server->calls().size() >= n; }));
        const QList<NotificationServer::Call> calls = server->calls();
        return calls.size() >= n ? calls.at(n - 1) : NotificationServer::Call{};
    }

    // Moved to the peer's thread; deleted after the thread ends.
    NotificationServer *server = new NotificationServer;
    std::unique_ptr<DBusPeer> peer;
};

TEST_F(NotificationsTest, NotifySendsTheTextsTheActionsAndWhoseItIs)
{
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s);
    DesktopNotification shown;
    shown.summary = u"Транскрипт готов: Планёрка"_s;
    shown.body = u"Текст"_s;
    shown.actions = {{u"open"_s, u"Открыть"_s}};
    shown.defaultAction = u"open"_s;
    notifier.notify(shown);

    const NotificationServer::Call call = waitCall(1);
    EXPECT_EQ(call.appName, u"Kalvoro"_s);
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.appIcon, u"kalvoro"_s);
    EXPECT_EQ(call.summary, u"Транскрипт готов: Планёрка"_s);
    EXPECT_EQ(call.body, u"Текст"_s);
    EXPECT_EQ(call.actions, (QStringList{u"default"_s, QString(), u"open"_s, u"Открыть"_s}));
    EXPECT_EQ(call.hints.value(u"desktop-entry"_s).toString(), u"kalvoro"_s);
    EXPECT_EQ(call.expireTimeout, -1);
}

TEST_F(NotificationsTest, OnlyTheServersSignalsAboutOurNotificationsAreActions)
{
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s);
    QList<std::pair<quint64, QString>> invoked;
    QObject::connect(&notifier, &Notifier::actionInvoked, [&](quint64 key, const QString &action) {
        invoked.append({key, action});
    });
    DesktopNotification first{u"Первое"_s, {}, {{u"open"_s, u"Открыть"_s}}, u"open"_s};
    DesktopNotification second{u"Второе"_s, {}, {{u"open"_s, u"Открыть"_s}}, {}};
    const quint64 firstKey = notifier.notify(first);
    const quint64 secondKey = notifier.notify(second);
    const uint firstId = waitCall(1).id;
    const uint secondId = waitCall(2).id;
    spin(100ms); // the answers with the ids arrive

    // Another program sends the server's signal for our notification: not a click.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"impostor"_s);
    NotificationServer::invokeAction(impostor, firstId, u"open"_s);
    impostor.interface()->isServiceRegistered(u"org.example.flush"_s); // the signal has left
    QDBusConnection::disconnectFromBus(u"impostor"_s);
    // Another application's notification, then clicks on ours.
    NotificationServer::invokeAction(peer->connection(), 999, u"open"_s);
    NotificationServer::invokeAction(peer->connection(), firstId, u"default"_s);  // the bubble itself
    NotificationServer::invokeAction(peer->connection(), secondId, u"default"_s); // no default action
    NotificationServer::invokeAction(peer->connection(), secondId, u"open"_s);
    ASSERT_TRUE(waitUntil([&] { return invoked.size() >= 2; }));
    spin(200ms);
    EXPECT_EQ(invoked, (QList<std::pair<quint64, QString>>{{firstKey, u"open"_s}, {secondKey, u"open"_s}}));

    // Closed: its id may be the server's for another program's notification next.
    NotificationServer::close(peer->connection(), firstId, 2);
    NotificationServer::invokeAction(peer->connection(), firstId, u"open"_s);
    NotificationServer::invokeAction(peer->connection(), secondId, u"open"_s);
    ASSERT_TRUE(waitUntil([&] { return invoked.size() >= 3; }));
    spin(200ms);
    EXPECT_EQ(invoked.size(), 3);
    EXPECT_EQ(invoked.last(), (std::pair<quint64, QString>{secondKey, u"open"_s}));
}

TEST_F(NotificationsTest, TranscriptChangesBecomeNotificationsThatOpenTheirRecording)
{
    ModelHarness harness;
    const Recording meeting =
        LibraryStore(harness.libraryRoot()).create(u"Планёрка"_s, QDateTime::currentDateTimeUtc().addSecs(-60));
    const Recording other = LibraryStore(harness.libraryRoot()).create(u"Созвон"_s, QDateTime::currentDateTimeUtc());
    AppModel &model = harness.start();
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s);
    QStringList opened;
    TranscriptNotifications notifications(model, notifier, [&](const QString &id) { opened.append(id); });

    struct Case
    {
        Recording recording;
        TranscriptChange change;
        QString summary;
    };
    const Case cases[] = {
        {meeting, TranscriptChange::transcriptReady, u"Транскрипт готов: Планёрка"_s},
        {other, TranscriptChange::summaryReady, u"Саммари готово: Созвон"_s},
        {meeting, TranscriptChange::failed, u"Не удалось транскрибировать: Планёрка"_s},
    };
    qsizetype n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        Q_EMIT model.transcriptChangeSeen(c.recording.id, c.change);
        const NotificationServer::Call call = waitCall(++n);
        EXPECT_EQ(call.summary, c.summary);
        EXPECT_EQ(call.actions, (QStringList{u"default"_s, QString(), u"open"_s, u"Открыть"_s}));
    }

    // "Открыть" on the summary's notification selects that recording.
    spin(100ms);
    NotificationServer::invokeAction(peer->connection(), server->calls().at(1).id, u"open"_s);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{other.id});

    // Nothing for a recording deleted meanwhile, nor while the setting is off.
    Q_EMIT model.transcriptChangeSeen(u"gone"_s, TranscriptChange::transcriptReady);
    harness.settings.setBool(SettingsKey::notifications, false);
    Q_EMIT model.transcriptChangeSeen(meeting.id, TranscriptChange::summaryReady);
    harness.settings.setBool(SettingsKey::notifications, true);
    Q_EMIT model.transcriptChangeSeen(other.id, TranscriptChange::transcriptReady);
    EXPECT_EQ(waitCall(4).summary, u"Транскрипт готов: Созвон"_s);
    spin(100ms);
    EXPECT_EQ(server->calls().size(), 4);
}

TEST(NotifierWithoutServerTest, ShowingIsQuietAndNothingIsInvoked)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    FreedesktopNotifier notifier(QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s);
    int invoked = 0;
    QObject::connect(&notifier, &Notifier::actionInvoked, [&] { ++invoked; });
    const quint64 a = notifier.notify({u"Первое"_s, {}, {}, {}});
    const quint64 b = notifier.notify({u"Второе"_s, {}, {}, {}});
    EXPECT_NE(a, b);
    spin(200ms);
    EXPECT_EQ(invoked, 0);
}

} // namespace
