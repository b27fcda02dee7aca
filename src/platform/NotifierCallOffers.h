#pragma once

#include "platform/CallOfferPresenter.h"

#include <QSet>
#include <QString>

namespace kalvoro {

class Notifier;

// Offers as desktop notifications: the text as the first line, the two answers as its
// actions, kept on screen until answered. The second action, dismissing the notification,
// its expiry and a notification that could not be shown are all a decline; a click on the
// notification itself chooses nothing. The ticket is the notifier's key.
class NotifierCallOffers final : public CallOfferPresenter
{
    Q_OBJECT
public:
    static constexpr auto acceptAction = "accept";
    static constexpr auto declineAction = "decline";

    explicit NotifierCallOffers(Notifier &notifier, QObject *parent = nullptr);
    // Takes away every offer still on screen: nobody could answer it any more.
    ~NotifierCallOffers() override;

    quint64 show(const Offer &offer) override;
    void withdraw(quint64 ticket) override;

private:
    void onActionInvoked(quint64 notification, const QString &action);
    void onClosed(quint64 notification);

    Notifier &m_notifier;
    // The offers shown and not yet answered or withdrawn.
    QSet<quint64> m_open;
};

} // namespace kalvoro
