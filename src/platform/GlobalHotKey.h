#pragma once

#include "platform/HotKeyBackend.h"

#include <functional>

namespace kalvoro {

// A system-wide key combination that runs an action on the main thread at every press. It
// stays registered for the life of the backend: releasing the object neither removes the
// combination nor its action.
class GlobalHotKey
{
public:
    // The application's combination, Ctrl+Alt+R, under id 1.
    static constexpr QKeyCombination appKeys{Qt::ControlModifier | Qt::AltModifier, Qt::Key_R};
    static constexpr quint32 appID = 1;

    // A later hot key with the same `id` replaces the action. Never fails.
    GlobalHotKey(HotKeyBackend &backend, QKeyCombination keys, quint32 id, std::function<void()> action);
    GlobalHotKey(const GlobalHotKey &) = delete;
    GlobalHotKey &operator=(const GlobalHotKey &) = delete;

    quint32 id() const { return m_id; }
    // False when the system refused the combination (the action then never runs), or has not
    // answered yet.
    bool isRegistered() const { return m_backend.isRegistered(m_id); }

private:
    static void installHandlerOnce(HotKeyBackend &backend);

    HotKeyBackend &m_backend;
    quint32 m_id;
};

} // namespace kalvoro
