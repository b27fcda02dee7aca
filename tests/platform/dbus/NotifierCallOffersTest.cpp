// Call offers as desktop notifications: the presenter over the notifier on a private
// session bus, against the stand-in notification server.

#include "NotificationServer.h"

#include "platform/NotifierCallOffers.h"
#include "platform/dbus/FreedesktopNotifier.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kalvoro;
using namespace Qt::StringLiterals;
using test::NotificationServer;
using test::NotificationService;
using test::waitUntil;
using Choice = CallOfferPresenter::Choice;

namespace {

// The fields are the text, the accept label and the decline label, in that order.
// ShowsTheOfferWithItsTwoActions checks that the second and third come out next to the matching
// action keys.
const CallOfferPresenter::Offer offer{u"Похоже, начался звонок в Zoom — записать?"_s, u"Записать"_s, u"Не сейчас"_s};

// Keeps the answers in order of arrival, so a test can tell none, one and a double answer apart.
// It must outlive the signals it listens to, because the connection writes into this object.
struct Answers
{
    explicit Answers(CallOfferPresenter &presenter)
    {
        // No context object is passed, so the connection does not end with this object. Where the
        // presenter goes on to be used, it has to be disconnected by hand.
        QObject::connect(&presenter, &CallOfferPresenter::answered,
                         [this](quint64 ticket, Choice choice) { list.emplace_back(ticket, choice); });
    }
    std::vector<std::pair<quint64, Choice>> list;
};

// The presenter over the one notifier, as the application makes them.
struct Presenter
{
    // The notifier is declared first because the offers keep to it by reference. Members are
    // destroyed in reverse, so the offers can still close their notifications through it on the
    // way out.
    FreedesktopNotifier notifier{QDBusConnection::sessionBus(), u"Kalvoro"_s, u"kalvoro"_s};
    NotifierCallOffers offers{notifier};
};

// Shows the offer and waits until the server has it and its id is back.
uint showAndWait(NotificationServer &server, CallOfferPresenter &presenter, quint64 *ticket = nullptr)
{
    // Counting before the call makes the wait look for one notification more than there were: with
    // one already shown, it waits for the second. Without that an older offer's id could be
    // returned.
    const size_t before = server.service.shown().size();
    // The ticket is the presenter's own number and is known at once. The id belongs to the server
    // and arrives later, so tests use the ticket for answers and the id for acting on the server.
    const quint64 shown = presenter.show(offer);
    if (ticket)
        *ticket = shown;
    return server.waitShown(before + 1).id;
}

} // namespace

TEST(NotifierCallOffers, ShowsTheOfferWithItsTwoActions)
{
    NotificationServer server;
    Presenter presenter;
    ASSERT_NE(showAndWait(server, presenter.offers), 0u);
    const auto shown = server.service.shown().back();
    EXPECT_EQ(shown.appName, u"Kalvoro"_s);
    EXPECT_EQ(shown.summary, offer.text);
    // Actions travel as one flat list of key, label, key, label. The key is what the server sends
    // back when the user chooses.
    EXPECT_EQ(shown.actions, (QStringList{u"accept"_s, u"Записать"_s, u"decline"_s, u"Не сейчас"_s}));
    EXPECT_EQ(shown.hints.value(u"desktop-entry"_s).toString(), u"kalvoro"_s);
    // In the notification protocol a timeout of 0 means that it never expires by itself, so the
    // offer stays until it is answered or withdrawn.
    EXPECT_EQ(shown.expireTimeout, 0);
}

TEST(NotifierCallOffers, EveryWayOfAnsweringIsReportedOnce)
{
    NotificationServer server;
    Presenter presenter;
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
        {"closed for no reason given", [&](uint id) { server.service.close(id, NotificationService::undefined); },
         Choice::Decline},
        {"body clicked, then closed",
         [&](uint id) {
             // "default" is the protocol's key for a click on the body. It is no choice between
             // the two labels, so only the closing that follows counts, as a decline.
             server.service.invoke(id, u"default"_s);
             server.service.closeByUser(id);
         },
         Choice::Decline},
    };
    for (const auto &c : cases) {
        Answers answers(presenter.offers);
        // Declared after the answers, so it runs before they are destroyed. Without it the next
        // row's signal would write into the list of this one.
        const auto disconnect = qScopeGuard(
            [&] { QObject::disconnect(&presenter.offers, &CallOfferPresenter::answered, nullptr, nullptr); });
        quint64 ticket = 0;
        // Taken per row, since the server keeps the close calls of all rows in one growing list.
        const size_t closesBefore = server.service.closeCalls().size();
        const uint id = showAndWait(server, presenter.offers, &ticket);
        ASSERT_NE(id, 0u) << c.what;
        c.act(id);
        ASSERT_TRUE(waitUntil([&] { return !answers.list.empty(); })) << c.what;
        // An action closes the notification; its closing is no second answer.
        test::spin(std::chrono::milliseconds(200));
        ASSERT_EQ(answers.list.size(), 1u) << c.what;
        EXPECT_EQ(answers.list.front().first, ticket) << c.what;
        EXPECT_EQ(answers.list.front().second, c.choice) << c.what;
        // Comparing with a string_view compares the text; two plain char pointers would compare
        // addresses.
        const bool byAction = c.what == std::string_view("accept") || c.what == std::string_view("decline");
        // Only a chosen action leaves the notification for the presenter's side to close, hence
        // one more call. In the other rows the server has already closed it: with 2 calls before
        // "expired" there are still 2 after it.
        EXPECT_EQ(server.service.closeCalls().size(), closesBefore + (byAction ? 1 : 0)) << c.what;
    }
}

TEST(NotifierCallOffers, AWithdrawnOfferIsClosedAndNeverAnswered)
{
    NotificationServer server;
    Presenter presenter;
    Answers answers(presenter.offers);
    quint64 ticket = 0;
    const uint id = showAndWait(server, presenter.offers, &ticket);
    ASSERT_NE(id, 0u);
    presenter.offers.withdraw(ticket);
    // Comparing the whole list also shows that the close went to this id and was sent once.
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls() == std::vector<uint>{id}; }));
    test::spin(std::chrono::milliseconds(200)); // the server's NotificationClosed comes back
    EXPECT_TRUE(answers.list.empty());

    // Withdrawn before the server's id arrived: closed as soon as it does.
    const quint64 early = presenter.offers.show(offer);
    // No event loop runs between show and withdraw, so the server's reply cannot have been handled
    // yet. The withdrawal has to be remembered until the id is known.
    presenter.offers.withdraw(early);
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls().size() == 2; }));
    // The early offer's id was never returned to the test, so it is read from the server's latest
    // notification.
    EXPECT_EQ(server.service.closeCalls().back(), server.service.shown().back().id);
    test::spin(std::chrono::milliseconds(200));
    EXPECT_TRUE(answers.list.empty());
}

TEST(NotifierCallOffers, OffersStillShownAreClosedWithThePresenter)
{
    NotificationServer server;
    auto presenter = std::make_unique<Presenter>();
    quint64 answered = 0;
    const uint open = showAndWait(server, presenter->offers);
    const uint chosen = showAndWait(server, presenter->offers, &answered);
    server.service.invoke(chosen, u"decline"_s);
    // The first offer must be settled before the presenter goes. Otherwise its close call could
    // come from the destruction and the order checked below would mean nothing.
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls().size() == 1; }));
    presenter.reset();
    ASSERT_TRUE(waitUntil([&] { return server.service.closeCalls().size() == 2; }));
    // The chosen offer appears once, closed by its action, and the open one after it, closed by
    // the destruction. A presenter that forgot to drop answered offers would close the chosen one
    // twice.
    EXPECT_EQ(server.service.closeCalls(), (std::vector<uint>{chosen, open}));
}

TEST(NotifierCallOffers, SignalsFromAnyoneButTheServerAreIgnored)
{
    NotificationServer server;
    Presenter presenter;
    Answers answers(presenter.offers);
    const uint id = showAndWait(server, presenter.offers);
    ASSERT_NE(id, 0u);
    // Another program on the bus claims the user chose "Записать", or closed the offer.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"impostor"_s);
    // The id and the signal are exactly what the server would send. Only the sender's bus name
    // differs, so that is what the notifier has to check.
    ASSERT_TRUE(other.send(NotificationService::actionInvoked(id, u"accept"_s)));
    ASSERT_TRUE(other.send(NotificationService::notificationClosed(id, NotificationService::dismissed)));
    // There is no event to wait for when nothing should happen, so the signals get a fixed time to
    // arrive.
    test::spin(std::chrono::milliseconds(300));
    EXPECT_TRUE(answers.list.empty());
    QDBusConnection::disconnectFromBus(u"impostor"_s);
}

TEST(NotifierCallOffers, AnOfferNobodyCanShowIsDeclined)
{
    {
        NotificationServer server;
        server.service.refuse();
        Presenter presenter;
        Answers answers(presenter.offers);
        const quint64 ticket = presenter.offers.show(offer);
        // The caller learns the ticket only when show returns, so an answer sent from inside it
        // could not be matched to an offer.
        EXPECT_TRUE(answers.list.empty()); // never from within show
        ASSERT_TRUE(waitUntil([&] { return !answers.list.empty(); }));
        EXPECT_EQ(answers.list.front(), std::make_pair(ticket, Choice::Decline));
    }
    // No notification server on the bus at all.
    ASSERT_TRUE(waitUntil([] {
        return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QString::fromLatin1(FreedesktopNotifier::service));
    }));
    Presenter presenter;
    Answers answers(presenter.offers);
    const quint64 ticket = presenter.offers.show(offer);
    EXPECT_TRUE(answers.list.empty());
    ASSERT_TRUE(waitUntil([&] { return !answers.list.empty(); }));
    EXPECT_EQ(answers.list.front(), std::make_pair(ticket, Choice::Decline));
}
