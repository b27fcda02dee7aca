/*
 * Stream events, recorder states and the user's answers go into the detector; what it wants done
 * comes back through the hooks built here, which run one timer per stream id, show or withdraw
 * offers and toggle the recorder. One offer at a time is current, held by its ticket, and a zero
 * ticket means none. An answer counts only while its ticket is still the current one.
 */
#include "CallOffers.h"

#include "AppModel.h"

#include <QCoreApplication>

namespace kalvoro {

namespace {

// The names the recorder gives its own streams.
QSet<QString> ownStreamNames()
{
    return {QStringLiteral("Kalvoro microphone"), QStringLiteral("Kalvoro system audio")};
}

} // namespace

CallOffers::CallOffers(AppModel &model, RecordStreamSource &streams, CallOfferPresenter &presenter, Options options,
                       QObject *parent)
    : QObject(parent), m_model(model), m_presenter(presenter), m_settleTime(options.settleTime),
      m_detector(hooks(), options.ownProcessID ? options.ownProcessID : QCoreApplication::applicationPid(),
                 ownStreamNames())
{
    connect(&streams, &RecordStreamSource::streamSeen, this,
            [this](const RecordStream &stream) { m_detector.streamSeen(stream); });
    connect(&streams, &RecordStreamSource::streamGone, this, [this](quint32 id) { m_detector.streamGone(id); });
    connect(&presenter, &CallOfferPresenter::answered, this, &CallOffers::onAnswer);
    // A start that failed ends with the starting flag only; a stop with the recorder's state.
    connect(&model, &AppModel::recordingStateChanged, this,
            [this] { m_detector.recordingChanged(m_model.isRecording()); });
    connect(&model, &AppModel::isStartingRecordingChanged, this, [this] {
        if (!m_model.isStartingRecording())
            m_detector.recordingChanged(m_model.isRecording());
    });
    // The signals tell of changes only, so a recording already running at this point has to be
    // reported by hand.
    m_detector.recordingChanged(m_model.isRecording());
}

CallOffers::~CallOffers()
{
    // The presenter is used once more here, so it must outlive this object.
    if (m_ticket)
        m_presenter.withdraw(m_ticket);
}

// Runs while the constructor is still initialising members. The lambdas capture `this`, and the
// detector is declared last, so the timers and the ticket they touch exist before it can call
// them.
CallDetector::Hooks CallOffers::hooks()
{
    CallDetector::Hooks hooks;
    hooks.enabled = [this] { return m_model.settings().offerCallRecording(); };
    hooks.recording = [this] { return m_model.isRecording(); };
    hooks.arm = [this](quint32 id) {
        auto &timer = m_timers[id];
        if (!timer) {
            timer = std::make_unique<QTimer>();
            timer->setSingleShot(true);
            // A coarse timer may fire up to 5 % early; a call must have lasted the full time.
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer.get(), &QTimer::timeout, this, [this, id] {
                // The timer goes first: the detector may arm it again from within.
                const auto it = m_timers.find(id);
                if (it != m_timers.end()) {
                    // Released rather than destroyed, since this slot runs inside the timer's own
                    // signal.
                    it->second.release()->deleteLater();
                    m_timers.erase(it);
                }
                m_detector.settled(id);
            });
        }
        // Starting a running timer restarts it, so arming an id again counts the full settle time
        // anew.
        timer->start(m_settleTime);
    };
    hooks.disarm = [this](quint32 id) { m_timers.erase(id); };
    hooks.offerStart = [this](const QString &application) {
        show({CallDetector::startText(application), QStringLiteral("Записать"), QStringLiteral("Не сейчас")});
    };
    hooks.offerStop = [this] {
        show({CallDetector::stopText(), QStringLiteral("Остановить"), QStringLiteral("Продолжить")});
    };
    hooks.withdraw = [this] {
        // The ticket is cleared before the presenter is called, so an answer sent from within
        // `withdraw` no longer matches and is dropped.
        if (const quint64 ticket = std::exchange(m_ticket, 0))
            m_presenter.withdraw(ticket);
    };
    // As the hot key does.
    hooks.startRecording = [this] {
        // Toggling flips the state: without the check, a start asked for during a recording would
        // stop it.
        if (!m_model.isRecording())
            m_model.toggleRecording();
    };
    hooks.stopRecording = [this] {
        if (m_model.isRecording())
            m_model.toggleRecording();
    };
    return hooks;
}

void CallOffers::show(const CallOfferPresenter::Offer &offer)
{
    if (const quint64 old = std::exchange(m_ticket, 0))
        m_presenter.withdraw(old);
    m_ticket = m_presenter.show(offer);
}

void CallOffers::onAnswer(quint64 ticket, CallOfferPresenter::Choice choice)
{
    if (ticket == 0 || ticket != m_ticket)
        return; // an offer taken away meanwhile
    // Cleared first, so that a hook called from within `answered` does not withdraw the offer just
    // answered.
    m_ticket = 0;
    m_detector.answered(choice == CallOfferPresenter::Choice::Accept);
}

} // namespace kalvoro
