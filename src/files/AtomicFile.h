#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kalvoro {

// Replaces the file at `path` with `bytes` in one step: a reader, or a crash, finds the old
// file or the new one, never a part of either. Returns the system's reason (its strerror
// text) when it could not; the old file is then untouched and no temporary file is left.
// The one exception: when only the folder's final sync fails, the new file is in place but
// may not survive a crash, and that reason is returned too. Keeps the old file's permissions.
std::optional<QString> writeAtomically(const QString &path, QByteArrayView bytes);

// The same for a file the user chose or opens (an exported transcript, a vault note):
// throws FileError naming the missing folder, or the file and the system's reason.
void writeUserFile(const QString &path, QByteArrayView bytes);

} // namespace kalvoro
