#include "Notifier.h"

namespace kalvoro {

// Out of line: the interface's type information lives in this library.
Notifier::~Notifier() = default;

} // namespace kalvoro
