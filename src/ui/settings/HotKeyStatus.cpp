/*
 * Turns the state of a hot-key backend into one line of text for the settings. HotKeyStatus keeps
 * a guarded pointer to the backend, relays its stateChanged as changed(), and asks it afresh on
 * each read. The text is built from the way, the registration and the trigger together.
 */
#include "HotKeyStatus.h"

#include "platform/GlobalHotKey.h"

namespace kalvoro::ui {

QString SettingsText::hotKey(HotKeyBackend::Way way, bool registered, const QString &trigger)
{
    switch (way) {
    case HotKeyBackend::Way::Portal:
        // Tested before the trigger, so an unconfirmed shortcut reads as waiting and not as
        // unassigned.
        if (!registered)
            return QObject::tr("Системная комбинация (портал): ждёт подтверждения");
        if (trigger.isEmpty())
            return QObject::tr("Системная комбинация (портал): не назначена");
        return QObject::tr("Системная комбинация (портал): %1").arg(trigger);
    case HotKeyBackend::Way::X11Grab:
        if (!registered)
            return QObject::tr("Перехват клавиш X11: комбинация занята другой программой");
        return QObject::tr("Перехват клавиш X11: %1").arg(trigger);
    case HotKeyBackend::Way::None:
        break;
    }
    // Reached for None, where registration and trigger play no part.
    return QObject::tr("Нет — назначьте «kalvoro --toggle» в настройках системы");
}

HotKeyStatus::HotKeyStatus(QObject *parent) : QObject(parent) {}

void HotKeyStatus::setHotKeys(QObject *backend)
{
    setBackend(qobject_cast<HotKeyBackend *>(backend));
}

void HotKeyStatus::setBackend(HotKeyBackend *backend)
{
    if (m_backend == backend)
        return;
    // Stops the former backend from triggering changed() after the switch.
    if (m_backend)
        disconnect(m_backend, nullptr, this, nullptr);
    m_backend = backend;
    if (m_backend)
        connect(m_backend, &HotKeyBackend::stateChanged, this, &HotKeyStatus::changed);
    // Both signals are needed: hotKeys has its own notifier, while registered, trigger and text
    // depend on changed().
    Q_EMIT hotKeysChanged();
    Q_EMIT changed();
}

HotKeyBackend::Way HotKeyStatus::way() const
{
    return m_backend ? m_backend->way() : HotKeyBackend::Way::None;
}

bool HotKeyStatus::registered() const
{
    // The backend is asked about the application's own id, the same one that trigger() uses.
    return m_backend && m_backend->isRegistered(GlobalHotKey::appID);
}

QString HotKeyStatus::trigger() const
{
    return m_backend ? m_backend->trigger(GlobalHotKey::appID) : QString();
}

QString HotKeyStatus::text() const
{
    return SettingsText::hotKey(way(), registered(), trigger());
}

} // namespace kalvoro::ui
