#pragma once

#include "app/AppModel.h"

#include <QString>

namespace kalvoro::ui {

// The label of a recording's status; the short form suits narrow lists.
QString statusText(const RecordingStatus &status, bool shortForm);

} // namespace kalvoro::ui
