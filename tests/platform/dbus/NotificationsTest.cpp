// Desktop notifications on a private session bus, against a stand-in notification server:
// what the notifier sends, which signals it heeds, how a notification's end is reported,
// and the transcript notifications the model's sync changes turn into.

#include "NotificationServer.h"

#include "app/ModelHarness.h"
#include "app/TranscriptNotifications.h"
#include "platform/dbus/FreedesktopNotifier.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What the notifier reported, in order.
struct Reports
{
    // Both connections lack a receiver object and outlive this struct, so a notifier used for
    // several rounds must have them cut between rounds.
    explicit Reports(Notifier &notifier)
    {
        QObject::connect(&notifier, &Notifier::actionInvoked, [this](quint64 key, const QString &action) {
            invoked.append({key, action});
        });
        QObject::connect(&notifier, &Notifier::closed, [this](quint64 key) { closed.append(key); });
    }
    // Entries carry the key that notify returned, not the server's id, so tests compare them
    // without knowing how the server numbers.
    QList<std::pair<quint64, QString>> invoked;
    QList<quint64> closed;
};

// Another program on the bus sends `signal` in the server's name.
void sendAsImpostor(const QDBusMessage &signal)
{
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"impostor"_s);
    impostor.send(signal);
    // The call blocks until the bus answers, and a connection's messages are taken in order, so
    // the signal is with the bus before the disconnect. The name asked about and the answer do not
    // matter.
    impostor.interface()->isServiceRegistered(u"org.example.flush"_s); // the signal has left
    QDBusConnection::disconnectFromBus(u"impostor"_s);
}

class NotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QString::fromLatin1(FreedesktopNotifier::service)));
    }

    // Declared before the notifier, so the server is there first and goes last. Each test gets its
    // own, which starts its ids and its record afresh.
    NotificationServer server;
    FreedesktopNotifier notifier{QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s};
};

TEST_F(NotificationsTest, NotifySendsTheTextsTheActionsAndWhoseItIs)
{
    DesktopNotification shown;
    shown.summary = u"Транскрипт готов: Планёрка"_s;
    shown.body = u"Текст"_s;
    shown.actions = {{u"open"_s, u"Открыть"_s}};
    shown.defaultAction = u"open"_s;
    notifier.notify(shown);

    const NotificationService::Shown call = server.waitShown(1);
    EXPECT_EQ(call.appName, u"Kalvoro"_s);
    EXPECT_EQ(call.replacesID, 0u);
    EXPECT_EQ(call.appIcon, u"kalvoro"_s);
    EXPECT_EQ(call.summary, u"Транскрипт готов: Планёрка"_s);
    EXPECT_EQ(call.body, u"Текст"_s);
    // The default action adds a "default" key with an empty label ahead of the listed ones;
    // clicking the bubble sends that key, and the notifier has to turn it back into "open".
    EXPECT_EQ(call.actions, (QStringList{u"default"_s, QString(), u"open"_s, u"Открыть"_s}));
    EXPECT_EQ(call.hints.value(u"desktop-entry"_s).toString(), u"kalvoro"_s);
    // -1 leaves the time on screen to the server, while 0, checked below for a persistent one,
    // means it never expires.
    EXPECT_EQ(call.expireTimeout, -1);

    // A question waiting for its answer stays until it is closed.
    shown.persistent = true;
    notifier.notify(shown);
    EXPECT_EQ(server.waitShown(2).expireTimeout, 0);
}

TEST_F(NotificationsTest, TheBodyReachesTheServerAsTextNotMarkup)
{
    // Only the ampersand and the angle brackets are escaped; quotes stay as they are. Text that
    // already looks escaped is escaped once more, "&amp;" becoming "&amp;amp;", so that a server
    // that reads markup shows the characters the body had.
    const struct
    {
        QString body;
        QString sent;
    } rows[] = {
        {u"Не удалось распознать речь"_s, u"Не удалось распознать речь"_s},
        {u"<a href=\"https://e.org\">ссылка</a> <img src=\"https://e.org/x.png\"/>"_s,
         u"&lt;a href=\"https://e.org\"&gt;ссылка&lt;/a&gt; &lt;img src=\"https://e.org/x.png\"/&gt;"_s},
        {u"<b>жирно</b> & 'кавычки'"_s, u"&lt;b&gt;жирно&lt;/b&gt; &amp; 'кавычки'"_s},
        {u"уже &amp; экранировано"_s, u"уже &amp;amp; экранировано"_s},
    };
    // The server's record grows across the rows, so each row waits for its own position: 1, 2, 3,
    // 4.
    size_t n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        DesktopNotification shown;
        // The summary is plain text to every server: it goes as it is.
        shown.summary = u"Не удалось транскрибировать: <i>Планёрка</i>"_s;
        shown.body = row.body;
        notifier.notify(shown);
        const NotificationService::Shown call = server.waitShown(++n);
        EXPECT_EQ(call.body, row.sent);
        EXPECT_EQ(call.summary, shown.summary);
    }
}

TEST_F(NotificationsTest, OnlyTheServersSignalsAboutOurNotificationsAreActions)
{
    Reports reports(notifier);
    // The two differ in their last field: a click on the first one's bubble stands for "open", and
    // on the second one's for nothing.
    DesktopNotification first{u"Первое"_s, {}, {{u"open"_s, u"Открыть"_s}}, u"open"_s};
    DesktopNotification second{u"Второе"_s, {}, {{u"open"_s, u"Открыть"_s}}, {}};
    const quint64 firstKey = notifier.notify(first);
    const quint64 secondKey = notifier.notify(second);
    const uint firstId = server.waitShown(1).id;
    const uint secondId = server.waitShown(2).id;

    // Another program sends the server's signals for our notification: neither a click
    // nor its end.
    sendAsImpostor(NotificationService::actionInvoked(firstId, u"open"_s));
    // Had this been heeded, the first key would appear among the closed ones and the later click
    // on its bubble would be lost.
    sendAsImpostor(NotificationService::notificationClosed(firstId, NotificationService::dismissed));
    // Another application's notification, then clicks on ours.
    server.service.invoke(999, u"open"_s);
    server.service.invoke(firstId, u"default"_s);  // the bubble itself
    server.service.invoke(secondId, u"default"_s); // no default action
    server.service.invoke(secondId, u"open"_s);
    // Of the four clicks the server sends, two count: the first one's bubble and the second one's
    // button. The spin afterwards gives a wrongly accepted extra one time to show up.
    ASSERT_TRUE(waitUntil([&] { return reports.invoked.size() >= 2; }));
    spin(200ms);
    EXPECT_EQ(reports.invoked, (QList<std::pair<quint64, QString>>{{firstKey, u"open"_s}, {secondKey, u"open"_s}}));
    EXPECT_TRUE(reports.closed.isEmpty());

    // Closed: its id may be the server's for another program's notification next.
    server.service.closeByUser(firstId);
    // The server's signals arrive in the order sent, so the closing is handled before this click,
    // which must then find no notification. The click on the second one comes last and shows that
    // this one has already been passed over.
    server.service.invoke(firstId, u"open"_s);
    server.service.invoke(secondId, u"open"_s);
    ASSERT_TRUE(waitUntil([&] { return reports.invoked.size() >= 3; }));
    spin(200ms);
    EXPECT_EQ(reports.invoked.size(), 3);
    EXPECT_EQ(reports.invoked.last(), (std::pair<quint64, QString>{secondKey, u"open"_s}));
    EXPECT_EQ(reports.closed, QList<quint64>{firstKey});
}

TEST_F(NotificationsTest, EveryEndButOurOwnCloseIsReportedOnce)
{
    const DesktopNotification note{u"Уведомление"_s, {}, {{u"open"_s, u"Открыть"_s}}, {}};
    // Another program closing our notification through the server is the server's doing.
    const auto closeByOther = [&](uint id) {
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"other"_s);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(FreedesktopNotifier::service), NotificationService::path(),
            NotificationService::interfaceName(), u"CloseNotification"_s);
        call << id;
        // Blocks this thread until the server answers, which works because the server is served
        // from a thread of its own. The call also leaves an entry in the server's list of close
        // calls, the first one there.
        other.call(call);
        QDBusConnection::disconnectFromBus(u"other"_s);
    };
    const struct
    {
        const char *what;
        std::function<void(uint id)> end;
    } cases[] = {
        {"expired", [&](uint id) { server.service.expire(id); }},
        {"dismissed", [&](uint id) { server.service.closeByUser(id); }},
        {"undefined reason", [&](uint id) { server.service.close(id, NotificationService::undefined); }},
        {"closed by another program", closeByOther},
        {"an action, then closed",
         [&](uint id) {
             server.service.invoke(id, u"open"_s);
             server.service.closeByUser(id);
         }},
    };
    // Runs on through the whole test: the five cases take notifications 1 to 5, and the notifier's
    // own closes below use 6 and 7.
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Reports reports(notifier);
        // Only the reports' own connections: QtDBus's hold on the notifier stays.
        const auto disconnect = qScopeGuard([&] {
            // The guard is declared after the reports and so runs before they are destroyed, also
            // when a failed assertion leaves the loop early.
            QObject::disconnect(&notifier, &Notifier::actionInvoked, nullptr, nullptr);
            QObject::disconnect(&notifier, &Notifier::closed, nullptr, nullptr);
        });
        const quint64 key = notifier.notify(note);
        const uint id = server.waitShown(++n).id;
        ASSERT_NE(id, 0u);
        c.end(id);
        ASSERT_TRUE(waitUntil([&] { return !reports.closed.isEmpty(); }));
        server.service.closeByUser(id); // a second signal for the same id
        spin(200ms);
        EXPECT_EQ(reports.closed, QList<quint64>{key});
    }

    // Our own close: CloseNotification, and nothing reported, neither for a shown one nor
    // for one closed before the server's id arrived (closed as soon as it does).
    Reports reports(notifier);
    const quint64 shown = notifier.notify(note);
    const uint shownId = server.waitShown(++n).id;
    notifier.close(shown);
    const quint64 early = notifier.notify(note);
    // No event loop runs between notify and close here, so the notifier has no id to send yet and
    // must keep the close until the reply comes.
    notifier.close(early);
    // Three in all: one from the case closed by another program, at index 0, then the shown
    // notification's at 1 and the early one's at 2. The cases that ended by a signal add none.
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls().size() == 3; }));
    EXPECT_EQ(server.service.closeCalls().at(1), shownId);
    EXPECT_EQ(server.service.closeCalls().at(2), server.waitShown(++n).id);
    spin(200ms); // the server's NotificationClosed comes back
    EXPECT_TRUE(reports.closed.isEmpty());
    EXPECT_TRUE(reports.invoked.isEmpty());
}

TEST_F(NotificationsTest, ANotificationTheServerRefusesIsClosedAfterNotifyReturns)
{
    server.service.refuse();
    Reports reports(notifier);
    const quint64 key = notifier.notify({u"Уведомление"_s, {}, {}, {}});
    // The end may not be reported from inside notify, since the caller does not have the key yet
    // and could not tell whose end it is.
    EXPECT_TRUE(reports.closed.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !reports.closed.isEmpty(); }));
    spin(100ms);
    EXPECT_EQ(reports.closed, QList<quint64>{key});
}

TEST_F(NotificationsTest, TranscriptChangesBecomeNotificationsThatOpenTheirRecording)
{
    ModelHarness harness;
    // Both recordings are in the library before the model starts; the notifications take their
    // titles from there, as the signals below carry only an id and a change.
    const Recording meeting =
        LibraryStore(harness.libraryRoot()).create(u"Планёрка"_s, QDateTime::currentDateTimeUtc().addSecs(-60));
    const Recording other = LibraryStore(harness.libraryRoot()).create(u"Созвон"_s, QDateTime::currentDateTimeUtc());
    AppModel &model = harness.start();
    QStringList opened;
    // The callback keeps a reference to the list, which is declared first and so outlives the
    // object that calls it.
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
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        // Emitted by the test itself, so the path from change to notification is tested without
        // any sync taking place.
        Q_EMIT model.transcriptChangeSeen(c.recording.id, c.change);
        const NotificationService::Shown call = server.waitShown(++n);
        EXPECT_EQ(call.summary, c.summary);
        EXPECT_EQ(call.actions, (QStringList{u"default"_s, QString(), u"open"_s, u"Открыть"_s}));
    }

    // "Открыть" on the summary's notification selects that recording.
    server.service.invoke(server.service.shown().at(1).id, u"open"_s);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{other.id});

    // Nothing for a recording deleted meanwhile, nor while the setting is off.
    Q_EMIT model.transcriptChangeSeen(u"gone"_s, TranscriptChange::transcriptReady);
    harness.settings.setBool(SettingsKey::notifications, false);
    Q_EMIT model.transcriptChangeSeen(meeting.id, TranscriptChange::summaryReady);
    harness.settings.setBool(SettingsKey::notifications, true);
    // Serves as a marker behind the two silent changes: three notifications came from the cases,
    // so this must be the fourth. Had either of the others got through, the fourth summary would
    // differ or the count would exceed 4.
    Q_EMIT model.transcriptChangeSeen(other.id, TranscriptChange::transcriptReady);
    EXPECT_EQ(server.waitShown(4).summary, u"Транскрипт готов: Созвон"_s);
    spin(100ms);
    EXPECT_EQ(server.service.shown().size(), 4u);
}

TEST(NotifierWithoutServerTest, ShowingIsQuietNothingIsInvokedAndEachIsClosed)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    // The bus must have no server left from an earlier test, or the first notifier would have its
    // notifications shown instead of closed.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QString::fromLatin1(FreedesktopNotifier::service)));
    // No server on the bus, and no bus at all.
    FreedesktopNotifier onBus(QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s);
    // No connection was ever opened under this name, so the object is a disconnected one and a
    // call through it cannot reach any bus.
    FreedesktopNotifier offBus(QDBusConnection(u"kalvoro-no-bus"_s), u"Kalvoro"_s, u"kalvoro"_s);
    for (FreedesktopNotifier *notifier : {&onBus, &offBus}) {
        Reports reports(*notifier);
        const quint64 a = notifier->notify({u"Первое"_s, {}, {}, {}});
        const quint64 b = notifier->notify({u"Второе"_s, {}, {}, {}});
        // Keys have to differ without any help from a server, as no id ever arrives here.
        EXPECT_NE(a, b);
        EXPECT_TRUE(reports.closed.isEmpty()); // never from within notify
        ASSERT_TRUE(waitUntil([&] { return reports.closed.size() >= 2; }));
        spin(200ms);
        // Each is closed once and in the order of the notify calls; the spin before gives a
        // repeated report time to arrive.
        EXPECT_EQ(reports.closed, (QList<quint64>{a, b}));
        EXPECT_TRUE(reports.invoked.isEmpty());
    }
}

} // namespace
