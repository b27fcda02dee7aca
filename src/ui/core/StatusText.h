#pragma once

#include "app/AppModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kalvoro::ui {

// A recording's status as QML sees it: what it is and the colour it is written in.
namespace Status {
Q_NAMESPACE
QML_ELEMENT

enum class Kind { Saving, LocalOnly, Uploading, Queued, Processing, Done, Failed };
Q_ENUM_NS(Kind)

enum class Tone { Secondary, Warning, Success, Record };
Q_ENUM_NS(Tone)

} // namespace Status

Status::Kind statusKind(const RecordingStatus &status);
Status::Tone statusTone(const RecordingStatus &status);
// Written in semibold: every status that asks for attention or reports an outcome.
bool statusStrong(const RecordingStatus &status);

// The label of a recording's status; the short form suits narrow lists.
QString statusText(const RecordingStatus &status, bool shortForm);

} // namespace kalvoro::ui
