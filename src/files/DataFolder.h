#pragma once

#include <QString>

namespace kalvoro {

// The application's own data folder, above the library and beside the token file:
// $KALVORO_HOME when that variable is set, else $XDG_DATA_HOME/Kalvoro2. Computed on
// every call.
QString dataFolder();

} // namespace kalvoro
