#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kalvoro {

// Replaces the file at `path` with `bytes` in one step: a reader, or a crash, finds the old
// file or the new one, never a part of either. Returns the system's reason when it could
// not; the old file is then untouched.
std::optional<QString> writeAtomically(const QString &path, QByteArrayView bytes);

} // namespace kalvoro
