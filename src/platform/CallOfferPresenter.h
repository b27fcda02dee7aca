#pragma once

#include <QObject>
#include <QString>

namespace kalvoro {

// Puts a question with two answers in front of the user outside the app's windows and
// tells which answer was chosen. Closing the question without choosing counts as the
// second answer.
class CallOfferPresenter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    enum class Choice { Accept, Decline };
    Q_ENUM(Choice)

    struct Offer
    {
        QString text;
        QString accept;
        QString decline;
    };

    // Shows the offer and returns its ticket (never 0). An offer that cannot be shown is
    // answered with Decline, after this returns.
    virtual quint64 show(const Offer &offer) = 0;
    // Takes a shown offer away; it is never answered after this.
    virtual void withdraw(quint64 ticket) = 0;

Q_SIGNALS:
    void answered(quint64 ticket, kalvoro::CallOfferPresenter::Choice choice);
};

} // namespace kalvoro
