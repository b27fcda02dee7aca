#pragma once

#include "CallDetector.h"
#include "platform/CallOfferPresenter.h"
#include "platform/RecordStreamSource.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

namespace kalvoro {

class AppModel;

// Offers to record a call when one starts and to stop when it ends: the call detector
// between the sound server's record streams, the model's recorder and a presenter of
// offers. Lives on the main thread.
class CallOffers : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        std::chrono::milliseconds settleTime = CallDetector::settleTime;
        qint64 ownProcessID = 0; // 0: this process
    };

    CallOffers(AppModel &model, RecordStreamSource &streams, CallOfferPresenter &presenter, Options options,
               QObject *parent = nullptr);
    CallOffers(AppModel &model, RecordStreamSource &streams, CallOfferPresenter &presenter, QObject *parent = nullptr)
        : CallOffers(model, streams, presenter, Options{}, parent)
    {}
    ~CallOffers() override;

    const CallDetector &detector() const { return m_detector; }

private:
    CallDetector::Hooks hooks();
    void show(const CallOfferPresenter::Offer &offer);
    void onAnswer(quint64 ticket, CallOfferPresenter::Choice choice);

    AppModel &m_model;
    CallOfferPresenter &m_presenter;
    std::chrono::milliseconds m_settleTime;
    std::map<quint32, std::unique_ptr<QTimer>> m_timers;
    quint64 m_ticket = 0; // the offer on screen
    CallDetector m_detector;
};

} // namespace kalvoro
