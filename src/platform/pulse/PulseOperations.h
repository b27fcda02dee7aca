#pragma once

#include <pulse/operation.h>

#include <vector>

namespace kalvoro {

// The server's answers a listener still waits for. They are cancelled when the listener
// goes, so that no answer reaches an object that is gone. Used under the connection's lock.
class PulseOperations
{
public:
    PulseOperations() = default;
    PulseOperations(const PulseOperations &) = delete;
    PulseOperations &operator=(const PulseOperations &) = delete;

    // Takes the operation on (nothing for a failed request); finished ones are let go as
    // new ones come, so the list stays short.
    void keep(pa_operation *operation);
    // Cancels those still running and lets all go.
    void cancelAll();

private:
    std::vector<pa_operation *> m_operations;
};

} // namespace kalvoro
