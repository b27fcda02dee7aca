#pragma once

#include "platform/RecordStreamSource.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <map>

namespace kalvoro {

// Decides when to offer recording a call and when to offer stopping it, from the record
// streams of other applications. Knows no clock and no sound server: it is told of
// streams, of the timers it asked for firing, of the recorder and of the user's answers,
// and acts through its hooks. Lives on one thread.
//
// A stream counts as a call when another application keeps it on a real input (not a
// monitor, not paused, not a level meter, not one of the server's own filters) for
// `settleTime`. A settled call while nothing records is
// offered once; the offer speaks for every call that settles while it is shown, and
// declining it (or closing it) means no new offer for those streams. When every call has
// ended while a recording the offer started is running, stopping is offered once.
class CallDetector
{
public:
    static constexpr std::chrono::milliseconds settleTime{5000};

    struct Hooks
    {
        std::function<bool()> enabled; // the user's setting, read at the moment of use
        std::function<bool()> recording;
        std::function<void(quint32 stream)> arm; // call settled(stream) after settleTime
        std::function<void(quint32 stream)> disarm;
        std::function<void(const QString &application)> offerStart;
        std::function<void()> offerStop;
        std::function<void()> withdraw; // the offer on screen no longer applies
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
    };

    enum class Shown { None, Start, Stop };

    // `ownProcessID` and `ownStreamNames`: how the app's own streams are told apart.
    CallDetector(Hooks hooks, qint64 ownProcessID, QSet<QString> ownStreamNames);

    void streamSeen(const RecordStream &stream);
    void streamGone(quint32 id);
    void settled(quint32 id);
    // Told on every change of the recorder and after every start attempt.
    void recordingChanged(bool recording);
    void answered(bool accepted);

    Shown shown() const { return m_shown; }
    // Whether the running recording was started by accepting an offer.
    bool recordingFromOffer() const { return m_fromOffer; }

    static QString startText(const QString &application);
    static QString stopText();

    // The stream could be a call: another process recording a real input.
    bool isCandidate(const RecordStream &stream) const;

private:
    struct Tracked
    {
        QString application;
        bool candidate = false;
        bool settled = false;
        bool handled = false; // offered, or settled while recording: never offered again
    };

    void ended(quint32 id);
    bool anyCandidate() const;
    void setShown(Shown shown);

    Hooks m_hooks;
    qint64 m_ownProcessID;
    QSet<QString> m_ownStreamNames;
    std::map<quint32, Tracked> m_streams;
    Shown m_shown = Shown::None;
    QSet<quint32> m_covered; // the calls the shown start offer speaks for
    bool m_recording = false;
    bool m_acceptPending = false;
    bool m_fromOffer = false;
    bool m_callRunning = false; // a call was there during the offer's recording
};

} // namespace kalvoro
