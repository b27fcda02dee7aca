#pragma once

#include "HotKeyBackend.h"

#include <functional>

namespace kalvoro {

class GlobalHotKey
{
public:
    GlobalHotKey(HotKeyBackend &backend, quint32 keyCode, quint32 modifiers, quint32 id, std::function<void()> action)
        : m_id(id)
    {
        QObject::connect(&backend, &HotKeyBackend::pressed, &backend, [id, action](quint32 pressed) {
            if (pressed == id)
                action();
        });
        backend.registerHotKey(keyCode, modifiers, id);
    }
    quint32 id() const { return m_id; }

private:
    quint32 m_id;
};

} // namespace kalvoro
