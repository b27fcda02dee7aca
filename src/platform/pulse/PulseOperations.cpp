/*
 * Holds one reference to each pending libpulse operation and drops it once the operation is
 * finished or cancelled.
 */
#include "PulseOperations.h"

#include <algorithm>

namespace kalvoro {

void PulseOperations::keep(pa_operation *operation)
{
    if (!operation)
        return;
    std::erase_if(m_operations, [](pa_operation *kept) {
        if (pa_operation_get_state(kept) == PA_OPERATION_RUNNING)
            return false;
        pa_operation_unref(kept);
        return true;
    });
    m_operations.push_back(operation);
}

void PulseOperations::cancelAll()
{
    for (pa_operation *operation : m_operations) {
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_operation_cancel(operation);
        // Cancelling does not give up our reference, so it is dropped in both cases.
        pa_operation_unref(operation);
    }
    m_operations.clear();
}

} // namespace kalvoro
