#include "platform/dbus/CallOfferNotifications.h"
#include "NotificationService.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using test::NotificationServer;
using test::waitUntil;
using Choice = CallOfferPresenter::Choice;

namespace {

const CallOfferPresenter::Offer offer{u"Похоже, начался звонок в Zoom — записать?"_s, u"Записать"_s, u"Не сейчас"_s};

struct Answers
{
    explicit Answers(CallOfferPresenter &presenter)
    {
        // The connection has no receiver object, so it does not end with this struct, and the
        // lambda keeps a pointer to it. A presenter that outlives the struct has to be
        // disconnected before it emits again.
        QObject::connect(&presenter, &CallOfferPresenter::answered,
                         [this](quint64 ticket, Choice choice) { list.emplace_back(ticket, choice); });
    }
    std::vector<std::pair<quint64, Choice>> list;
};

// Shows the offer and waits until the server has it.
uint showAndWait(NotificationServer &server, CallOfferNotifications &presenter, quint64 *ticket = nullptr)
{
    // A server may already hold offers from earlier rounds, so the wait is for growth: on the
    // second round it starts from 1 and ends at 2.
    const size_t before = server.service.shown().size();
    const quint64 shown = presenter.show(offer);
    if (ticket)
        *ticket = shown;
    // A timeout gives 0, which no notification has because the server counts from 1; callers
    // assert on it.
    if (!waitUntil([&] { return server.service.shown().size() > before; }))
        return 0;
    // The reply with the id travels behind the server's record of the call.
    test::spin(std::chrono::milliseconds(100));
    return server.service.shown().back().id;
}

} // namespace

TEST(CallOfferNotifications, ShowsTheOfferWithItsTwoActions)
{
    NotificationServer server;
    CallOfferNotifications presenter;
    ASSERT_NE(showAndWait(server, presenter), 0u);
    const auto shown = server.service.shown().back();
    EXPECT_EQ(shown.appName, u"Kalvoro"_s);
    EXPECT_EQ(shown.summary, offer.text);
    // Actions travel as one flat list in which each key is followed by its label, so the order
    // matters.
    EXPECT_EQ(shown.actions, (QStringList{u"accept"_s, u"Записать"_s, u"decline"_s, u"Не сейчас"_s}));
    EXPECT_EQ(shown.hints.value(u"desktop-entry"_s).toString(), u"kalvoro"_s);
    // In the notification protocol 0 means the notification never expires, so the question stays
    // until it is answered or closed.
    EXPECT_EQ(shown.expireTimeout, 0);
}

TEST(CallOfferNotifications, EveryWayOfAnsweringIsReportedOnce)
{
    NotificationServer server;
    CallOfferNotifications presenter;
    const struct
    {
        const char *what;
        std::function<void(uint id)> act;
        Choice choice;
    } cases[] = {
        {"accept", [&](uint id) { server.service.invoke(id, u"accept"_s); }, Choice::Accept},
        {"decline", [&](uint id) { server.service.invoke(id, u"decline"_s); }, Choice::Decline},
        {"closed by the user", [&](uint id) { server.service.closeByUser(id); }, Choice::Decline},
        {"expired", [&](uint id) { server.service.expire(id); }, Choice::Decline},
        {"body clicked, then closed",
         [&](uint id) {
             // A click on the body arrives as "default", a key the offer did not list. It must not
             // count as an answer, so the one Decline comes from the closing that follows.
             server.service.invoke(id, u"default"_s);
             server.service.closeByUser(id);
         },
         Choice::Decline},
    };
    for (const auto &c : cases) {
        // The presenter is shared by all cases; a fresh list for each keeps one case's answer out
        // of the next one's count.
        Answers answers(presenter);
        quint64 ticket = 0;
        const uint id = showAndWait(server, presenter, &ticket);
        ASSERT_NE(id, 0u) << c.what;
        c.act(id);
        ASSERT_TRUE(waitUntil([&] { return !answers.list.empty(); })) << c.what;
        // An action closes the notification; its closing is no second answer.
        test::spin(std::chrono::milliseconds(200));
        ASSERT_EQ(answers.list.size(), 1u) << c.what;
        EXPECT_EQ(answers.list.front().first, ticket) << c.what;
        EXPECT_EQ(answers.list.front().second, c.choice) << c.what;
        // Cuts the lambda that points at this round's list before the list is destroyed; otherwise
        // the next round's answer would be written into it as well.
        QObject::disconnect(&presenter, &CallOfferPresenter::answered, nullptr, nullptr);
    }
}

TEST(CallOfferNotifications, AWithdrawnOfferIsClosedAndNeverAnswered)
{
    NotificationServer server;
    CallOfferNotifications presenter;
    Answers answers(presenter);
    quint64 ticket = 0;
    const uint id = showAndWait(server, presenter, &ticket);
    ASSERT_NE(id, 0u);
    presenter.withdraw(ticket);
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls() == std::vector<uint>{id}; }));
    test::spin(std::chrono::milliseconds(200)); // the server's NotificationClosed comes back
    EXPECT_TRUE(answers.list.empty());

    // Withdrawn before the server's id arrived: closed as soon as it does.
    const quint64 early = presenter.show(offer);
    // The test runs no event loop between the two calls, so the presenter has to remember the
    // withdrawal until the reply brings the id.
    presenter.withdraw(early);
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls().size() == 2; }));
    // The server numbers the two offers 1 and 2, so the close calls end as 1, 2.
    EXPECT_EQ(server.service.closeCalls().back(), server.service.shown().back().id);
    test::spin(std::chrono::milliseconds(200));
    EXPECT_TRUE(answers.list.empty());
}

TEST(CallOfferNotifications, SignalsFromAnyoneButTheServerAreIgnored)
{
    NotificationServer server;
    CallOfferNotifications presenter;
    Answers answers(presenter);
    const uint id = showAndWait(server, presenter);
    ASSERT_NE(id, 0u);
    // Another program on the bus claims the user chose "Записать".
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"impostor"_s);
    // Path, interface, signal name and id all match a real click; only the sending connection
    // differs, so the sender is what must be checked.
    QDBusMessage signal = QDBusMessage::createSignal(test::NotificationService::path(),
                                                     test::NotificationService::interfaceName(), u"ActionInvoked"_s);
    signal << id << u"accept"_s;
    ASSERT_TRUE(other.send(signal));
    test::spin(std::chrono::milliseconds(300));
    EXPECT_TRUE(answers.list.empty());
    QDBusConnection::disconnectFromBus(u"impostor"_s);
}

TEST(CallOfferNotifications, AnOfferNobodyCanShowIsDeclined)
{
    {
        // The block ends this server's life, so that the second half can run without one.
        NotificationServer server;
        server.service.refuse();
        CallOfferNotifications presenter;
        Answers answers(presenter);
        const quint64 ticket = presenter.show(offer);
        EXPECT_TRUE(answers.list.empty()); // never from within show
        ASSERT_TRUE(waitUntil([&] { return !answers.list.empty(); }));
        EXPECT_EQ(answers.list.front(), std::make_pair(ticket, Choice::Decline));
    }
    // No notification server on the bus at all.
    ASSERT_TRUE(waitUntil([] {
        // The bus may still list the name just after the server is gone, and an offer shown then
        // would not test the missing server.
        return !QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.Notifications"_s);
    }));
    CallOfferNotifications presenter;
    Answers answers(presenter);
    const quint64 ticket = presenter.show(offer);
    ASSERT_TRUE(waitUntil([&] { return !answers.list.empty(); }));
    EXPECT_EQ(answers.list.front(), std::make_pair(ticket, Choice::Decline));
}
