#pragma once

#include <QObject>

namespace kalvoro {

// Whether the desktop wants dark windows. `changed` is emitted when the answer may differ.
class ColorSchemeSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool prefersDark() const = 0;

Q_SIGNALS:
    void changed();
};

} // namespace kalvoro
