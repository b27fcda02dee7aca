#include "CallDetector.h"

namespace kalvoro {

namespace {

// Level meters of volume controls record an input at a few dozen samples a second; no call
// is carried at such a rate.
constexpr quint32 lowestCallRate = 4000;

// The name comes from another program: one line of reasonable length.
QString shownName(const QString &application)
{
    constexpr qsizetype longest = 60;
    QString name = application.simplified();
    if (name.isEmpty())
        return QStringLiteral("другом приложении");
    if (name.size() > longest)
        name = name.left(longest - 1).trimmed() + QChar(0x2026);
    return name;
}

} // namespace

CallDetector::CallDetector(Hooks hooks, qint64 ownProcessID, QSet<QString> ownStreamNames)
    : m_hooks(std::move(hooks)), m_ownProcessID(ownProcessID), m_ownStreamNames(std::move(ownStreamNames))
{}

QString CallDetector::startText(const QString &application)
{
    return QStringLiteral("Похоже, начался звонок в %1 — записать?").arg(shownName(application));
}

QString CallDetector::stopText()
{
    return QStringLiteral("Звонок закончился — остановить запись?");
}

bool CallDetector::isCandidate(const RecordStream &stream) const
{
    // Without a process id, our own streams are known by their names.
    const bool ours =
        stream.processID != 0 ? stream.processID == m_ownProcessID : m_ownStreamNames.contains(stream.mediaName);
    const bool levelMeter = stream.rate != 0 && stream.rate < lowestCallRate;
    return !ours && !stream.internal && !stream.onMonitor && !stream.corked && !levelMeter;
}

void CallDetector::streamSeen(const RecordStream &stream)
{
    Tracked &tracked = m_streams[stream.id];
    tracked.application = stream.applicationName;
    const bool candidate = isCandidate(stream);
    if (candidate == tracked.candidate)
        return;
    tracked.candidate = candidate;
    tracked.settled = false;
    if (candidate) {
        m_hooks.arm(stream.id);
    } else {
        // Paused, moved to a monitor: as good as gone until it records an input again.
        m_hooks.disarm(stream.id);
        ended(stream.id);
    }
}

void CallDetector::streamGone(quint32 id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end())
        return;
    const bool candidate = it->second.candidate;
    m_streams.erase(it);
    if (candidate) {
        m_hooks.disarm(id);
        ended(id);
    }
}

void CallDetector::settled(quint32 id)
{
    const auto it = m_streams.find(id);
    if (it == m_streams.end() || !it->second.candidate || it->second.settled)
        return;
    Tracked &tracked = it->second;
    tracked.settled = true;
    if (m_recording || m_acceptPending) {
        tracked.handled = true;
        if (m_fromOffer) {
            m_callRunning = true;
            // The call goes on after all (a device switch, a rejoin): the question is moot.
            if (m_shown == Shown::Stop)
                setShown(Shown::None);
        }
        return;
    }
    if (tracked.handled || !m_hooks.enabled())
        return;
    tracked.handled = true;
    m_covered.insert(id);
    if (m_shown == Shown::Start)
        return;
    setShown(Shown::Start);
    m_hooks.offerStart(tracked.application);
}

void CallDetector::ended(quint32 id)
{
    if (m_shown == Shown::Start && m_covered.remove(id) && m_covered.isEmpty())
        setShown(Shown::None);
    if (m_fromOffer && m_recording && m_callRunning && !anyCandidate() && m_shown == Shown::None && m_hooks.enabled()) {
        m_callRunning = false;
        setShown(Shown::Stop);
        m_hooks.offerStop();
    }
}

void CallDetector::recordingChanged(bool recording)
{
    if (recording == m_recording) {
        // A start attempt that ended without a recording frees the offer's claim.
        if (!recording)
            m_acceptPending = false;
        return;
    }
    m_recording = recording;
    if (recording) {
        m_fromOffer = m_acceptPending;
        m_callRunning = m_fromOffer && anyCandidate();
        m_acceptPending = false;
        // Started by the hot key while the offer was up: the offer is answered.
        if (m_shown == Shown::Start)
            setShown(Shown::None);
    } else {
        m_fromOffer = false;
        m_callRunning = false;
        m_acceptPending = false;
        if (m_shown == Shown::Stop)
            setShown(Shown::None);
    }
}

void CallDetector::answered(bool accepted)
{
    const Shown was = m_shown;
    m_shown = Shown::None;
    m_covered.clear();
    if (was == Shown::Start && accepted && !m_recording) {
        m_acceptPending = true;
        m_hooks.startRecording();
    } else if (was == Shown::Stop && accepted && m_recording) {
        m_hooks.stopRecording();
    }
}

bool CallDetector::anyCandidate() const
{
    for (const auto &[id, tracked] : m_streams)
        if (tracked.candidate)
            return true;
    return false;
}

void CallDetector::setShown(Shown shown)
{
    const bool withdrawing = m_shown != Shown::None && shown == Shown::None;
    m_shown = shown;
    if (shown != Shown::Start)
        m_covered.clear();
    if (withdrawing)
        m_hooks.withdraw();
}

} // namespace kalvoro
