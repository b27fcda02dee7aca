/*
 * Talks to the notification server directly and bridges two identities: the ticket handed out at
 * once and the server's id that comes with the reply. show() records the ticket with id 0, and the
 * reply fills in the id and the reverse entry through which the server's signals find their
 * ticket. Every answer goes through answer(), which drops both entries before it emits, so later
 * signals for the same offer find nothing.
 */
#include "CallOfferNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace kalvoro {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

CallOfferNotifications::CallOfferNotifications(QDBusConnection bus, QObject *parent)
    : CallOfferPresenter(parent), m_bus(std::move(bus))
{
    // Through the service name: only the notification server's own signals are heard.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

CallOfferNotifications::~CallOfferNotifications()
{
    // An offer nobody can answer any more must not stay on the screen.
    for (const uint id : std::as_const(m_shown))
        if (id)
            close(id);
}

quint64 CallOfferNotifications::show(const Offer &offer)
{
    const quint64 ticket = m_nextTicket++;
    // Entered before the reply can arrive: the handler below takes a missing ticket to mean a
    // withdrawn offer.
    m_shown.insert(ticket, 0);

    QDBusMessage notify = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kalvoro"));
    // The specification makes urgency a byte, hence the uchar; a plain int would travel as another
    // D-Bus type. 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    // The order is fixed by Notify: application name, id to replace (0 for a new notification),
    // icon, summary, body, actions as key and label in turn, hints, expiry.
    notify << QStringLiteral("Kalvoro") << uint(0) << QStringLiteral("kalvoro") << offer.text << QString()
           << QStringList{acceptKey, offer.accept, declineKey, offer.decline} << hints
           << int(0); // stays until answered or taken away
    // Owned by this object, so a reply that comes after its destruction runs no handler.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ticket](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        const auto shown = m_shown.find(ticket);
        if (shown == m_shown.end()) {
            // Withdrawn while on its way.
            if (!reply.isError())
                close(reply.value());
            return;
        }
        // Id 0 is never given to a real notification and here means "still on its way", so it
        // counts as a failure.
        if (reply.isError() || reply.value() == 0) {
            answer(ticket, Choice::Decline);
            return;
        }
        shown.value() = reply.value();
        // Signals from the server can be matched to the offer only from here on.
        m_tickets.insert(reply.value(), ticket);
    });
    return ticket;
}

void CallOfferNotifications::withdraw(quint64 ticket)
{
    const auto shown = m_shown.find(ticket);
    if (shown == m_shown.end())
        return;
    const uint id = shown.value();
    m_shown.erase(shown);
    // With id 0 there is nothing to close yet; the reply handler finds the ticket gone and closes
    // the notification then.
    if (id) {
        m_tickets.remove(id);
        close(id);
    }
}

void CallOfferNotifications::close(uint id)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    message << id;
    m_bus.asyncCall(message);
}

void CallOfferNotifications::onActionInvoked(uint id, const QString &key)
{
    const auto ticket = m_tickets.constFind(id);
    if (ticket == m_tickets.cend())
        return; // someone else's notification
    // A click on the notification's body ("default") chooses nothing; its closing will.
    if (key == acceptKey)
        answer(*ticket, Choice::Accept);
    else if (key == declineKey)
        answer(*ticket, Choice::Decline);
    else
        return;
    // Servers that leave a notification up after an action get it closed.
    close(id);
}

void CallOfferNotifications::onClosed(uint id, uint)
{
    const auto ticket = m_tickets.constFind(id);
    if (ticket != m_tickets.cend())
        answer(*ticket, Choice::Decline);
}

// Settles an offer once: a ticket already answered or withdrawn is ignored. After a failed Notify
// the id is still 0, which is never a key in m_tickets, so that removal does nothing.
void CallOfferNotifications::answer(quint64 ticket, Choice choice)
{
    const auto shown = m_shown.find(ticket);
    if (shown == m_shown.end())
        return;
    m_tickets.remove(shown.value());
    m_shown.erase(shown);
    Q_EMIT answered(ticket, choice);
}

} // namespace kalvoro
