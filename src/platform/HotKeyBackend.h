#pragma once

#include <QObject>

namespace kalvoro {

class HotKeyBackend : public QObject
{
    Q_OBJECT
public:
    virtual void registerHotKey(quint32 keyCode, quint32 modifiers, quint32 id) = 0;
Q_SIGNALS:
    void pressed(quint32 id);
};

} // namespace kalvoro
