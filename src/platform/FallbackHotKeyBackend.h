#pragma once

#include "platform/HotKeyBackend.h"

#include <functional>
#include <memory>
#include <vector>

namespace kalvoro {

// The preferred backend while it offers a way, another one once it gives up: when the first
// backend's way becomes None (at once or later, say when the desktop refuses it), the
// fallback is made, once, and every registration so far is repeated there. Presses and state
// of whichever backend is in use pass through as this backend's own.
class FallbackHotKeyBackend final : public HotKeyBackend
{
    Q_OBJECT
public:
    // Makes the fallback backend; empty when there is none either.
    using Factory = std::function<std::unique_ptr<HotKeyBackend>()>;

    // `first` may be empty (it is not available at all).
    FallbackHotKeyBackend(std::unique_ptr<HotKeyBackend> first, Factory fallback, QObject *parent = nullptr);
    ~FallbackHotKeyBackend() override;

    void registerHotKey(QKeyCombination keys, quint32 id) override;
    bool isRegistered(quint32 id) const override;
    Way way() const override;
    QString trigger(quint32 id) const override;

    // The backend in use; none when neither offers a way.
    HotKeyBackend *current() const { return m_current.get(); }

private:
    struct Registration
    {
        QKeyCombination keys;
        quint32 id;
    };

    void use(std::unique_ptr<HotKeyBackend> backend);
    void checkCurrent();

    std::unique_ptr<HotKeyBackend> m_current;
    std::unique_ptr<HotKeyBackend> m_retired;
    Factory m_fallback;
    bool m_fellBack = false;
    std::vector<Registration> m_registrations;
};

} // namespace kalvoro
