/*
 * Shows each offer as one persistent notification and turns what the notifier reports into an
 * accept or a decline. The set of open keys decides everything: show() adds a key, and withdraw(),
 * an action or a closing takes it out. Whichever comes first wins, so an offer is answered at most
 * once, and a withdrawn one not at all.
 */
#include "NotifierCallOffers.h"

#include "Notifier.h"

namespace kalvoro {

NotifierCallOffers::NotifierCallOffers(Notifier &notifier, QObject *parent)
    : CallOfferPresenter(parent), m_notifier(notifier)
{
    connect(&m_notifier, &Notifier::actionInvoked, this, &NotifierCallOffers::onActionInvoked);
    connect(&m_notifier, &Notifier::closed, this, &NotifierCallOffers::onClosed);
}

NotifierCallOffers::~NotifierCallOffers()
{
    for (const quint64 ticket : std::as_const(m_open))
        m_notifier.close(ticket);
}

quint64 NotifierCallOffers::show(const Offer &offer)
{
    DesktopNotification notification;
    notification.summary = offer.text;
    notification.actions = {{QString::fromLatin1(acceptAction), offer.accept},
                            {QString::fromLatin1(declineAction), offer.decline}};
    notification.persistent = true;
    const quint64 ticket = m_notifier.notify(notification);
    // The key exists only once notify() returns, so this relies on the notifier reporting a
    // failure later, not from inside that call.
    m_open.insert(ticket);
    return ticket;
}

void NotifierCallOffers::withdraw(quint64 ticket)
{
    if (m_open.remove(ticket))
        m_notifier.close(ticket);
}

void NotifierCallOffers::onActionInvoked(quint64 notification, const QString &action)
{
    if (!m_open.contains(notification))
        return; // another notification of the app's
    Choice choice;
    if (action == QLatin1StringView(acceptAction))
        choice = Choice::Accept;
    else if (action == QLatin1StringView(declineAction))
        choice = Choice::Decline;
    else
        return;
    // Taken out before close() and before the signal, so a closed() or a withdraw() arriving
    // during either finds nothing to act on.
    m_open.remove(notification);
    // Servers that leave a notification up after an action get it closed; its closing is
    // no second answer.
    m_notifier.close(notification);
    Q_EMIT answered(notification, choice);
}

void NotifierCallOffers::onClosed(quint64 notification)
{
    if (m_open.remove(notification))
        Q_EMIT answered(notification, Choice::Decline);
}

} // namespace kalvoro
