#pragma once

#include <QObject>
#include <QString>

namespace kalvoro {

// One stream that records from an input of the sound server, whoever holds it.
struct RecordStream
{
    quint32 id = 0;          // the server's index of the stream
    QString applicationName; // empty when the holder did not say
    QString mediaName;       // the stream's own name
    qint64 processID = 0;    // 0 when the holder did not say
    bool onMonitor = false;  // records what an output plays, not an input
    bool corked = false;     // paused: nothing is being taken from the input
    bool internal = false;   // held by the server itself (a filter such as echo cancelling)
    quint32 rate = 0;        // samples per second

    bool operator==(const RecordStream &) const = default;
};

// The record streams on the sound server as they come, change and go. Signals arrive on
// the thread that owns the object; a lost server ends every stream it held.
class RecordStreamSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // A stream appeared, or something the struct holds changed.
    void streamSeen(const kalvoro::RecordStream &stream);
    void streamGone(quint32 id);
};

} // namespace kalvoro
