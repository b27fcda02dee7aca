#pragma once

#include "platform/CallOfferPresenter.h"

#include <QDBusConnection>
#include <QHash>

namespace kalvoro {

// Offers as desktop notifications (org.freedesktop.Notifications on the session bus):
// the text as the summary and the two answers as actions. Choosing the second action,
// closing the notification or its expiry are all a decline. Calls never block: the
// server's id arrives later, and an offer withdrawn before it is closed when it does.
// Without a notification server every offer is declined.
class CallOfferNotifications final : public CallOfferPresenter
{
    Q_OBJECT
public:
    explicit CallOfferNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~CallOfferNotifications() override;

    quint64 show(const Offer &offer) override;
    void withdraw(quint64 ticket) override;

    static inline const QString acceptKey = QStringLiteral("accept");
    static inline const QString declineKey = QStringLiteral("decline");

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &key);
    void onClosed(uint id, uint reason);

private:
    void answer(quint64 ticket, Choice choice);
    void close(uint id);

    QDBusConnection m_bus;
    quint64 m_nextTicket = 1;
    QHash<quint64, uint> m_shown;   // ticket → the server's id (0 while the id is on its way)
    QHash<uint, quint64> m_tickets; // the server's id → ticket
};

} // namespace kalvoro
