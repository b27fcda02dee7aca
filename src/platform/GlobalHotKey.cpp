#include "GlobalHotKey.h"

namespace kalvoro {

GlobalHotKey::GlobalHotKey(HotKeyBackend &backend, QKeyCombination keys, quint32 id, std::function<void()> action)
    : m_backend(backend), m_id(id)
{
    installHandlerOnce(backend);
    backend.actions().byID[id] = std::move(action);
    backend.registerHotKey(keys, id);
}

void GlobalHotKey::installHandlerOnce(HotKeyBackend &backend)
{
    HotKeyActions &actions = backend.actions();
    if (actions.installed)
        return;
    actions.installed = true;
    // Queued: the action runs from the event loop, never inside the backend's event reading,
    // so it may itself make hot keys or block for a while.
    QObject::connect(
        &backend, &HotKeyBackend::pressed, &backend,
        [&actions](quint32 id) {
            const auto found = actions.byID.find(id);
            if (found == actions.byID.end() || !found->second)
                return;
            // A copy: the action may replace its own entry.
            const std::function<void()> action = found->second;
            action();
        },
        Qt::QueuedConnection);
}

} // namespace kalvoro
