/*
 * Forwards hot-key calls to one current backend and moves to a second when the first is absent or
 * reports no way. Installing a backend always ends in a check, which either makes the switch or
 * announces the state; later state changes of the backend lead to the same check. Requests are
 * remembered so that they can be repeated after the switch.
 */
#include "FallbackHotKeyBackend.h"

namespace kalvoro {

FallbackHotKeyBackend::FallbackHotKeyBackend(std::unique_ptr<HotKeyBackend> first, Factory fallback, QObject *parent)
    : HotKeyBackend(parent), m_fallback(std::move(fallback))
{
    use(std::move(first));
}

FallbackHotKeyBackend::~FallbackHotKeyBackend() = default;

void FallbackHotKeyBackend::use(std::unique_ptr<HotKeyBackend> backend)
{
    if (m_current) {
        // Given up on, but kept: it may be the one whose signal is being delivered now.
        m_current->disconnect(this);
        // One slot is enough: a backend is replaced at most once, because m_fellBack allows a
        // single switch.
        m_retired = std::move(m_current);
    }
    m_current = std::move(backend);
    if (m_current) {
        connect(m_current.get(), &HotKeyBackend::pressed, this, &HotKeyBackend::pressed);
        connect(m_current.get(), &HotKeyBackend::stateChanged, this, &FallbackHotKeyBackend::checkCurrent);
    }
    checkCurrent();
}

void FallbackHotKeyBackend::checkCurrent()
{
    if ((!m_current || m_current->way() == Way::None) && !m_fellBack) {
        m_fellBack = true;
        std::unique_ptr<HotKeyBackend> fallback = m_fallback ? m_fallback() : nullptr;
        if (fallback) {
            // Repeated before the signals are connected, so listeners get the one stateChanged
            // from the check in use().
            for (const Registration &r : m_registrations)
                fallback->registerHotKey(r.keys, r.id);
        }
        // `use` checks again; m_fellBack keeps it from looping.
        use(std::move(fallback));
        return;
    }
    Q_EMIT stateChanged();
}

void FallbackHotKeyBackend::registerHotKey(QKeyCombination keys, quint32 id)
{
    m_registrations.push_back({keys, id});
    if (m_current)
        m_current->registerHotKey(keys, id);
}

bool FallbackHotKeyBackend::isRegistered(quint32 id) const
{
    return m_current && m_current->isRegistered(id);
}

HotKeyBackend::Way FallbackHotKeyBackend::way() const
{
    return m_current ? m_current->way() : Way::None;
}

QString FallbackHotKeyBackend::trigger(quint32 id) const
{
    return m_current ? m_current->trigger(id) : QString();
}

} // namespace kalvoro
