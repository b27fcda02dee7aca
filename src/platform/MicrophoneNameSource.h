#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace kalvoro {

// The name of the input the microphone track records from. `changed` is emitted when the
// answer may differ (another default input, the input gone, the sound server lost).
class MicrophoneNameSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // The default input's description; absent when there is none, or when it only
    // listens to an output (a monitor), which is no microphone.
    virtual std::optional<QString> name() const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace kalvoro
