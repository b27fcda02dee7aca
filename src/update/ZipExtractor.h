#pragma once

#include <QString>

namespace kalvoro {

// Unpacks a zip archive into targetFolder (created if needed). Refuses, with
// UpdateError::badBundle, any entry that would land outside the folder (an absolute path, a
// ".." component, a link or hard link pointing out) and anything but folders, files and
// links. Set-id and sticky bits are dropped. May leave a partly filled folder on failure.
void extractZip(const QString &zipPath, const QString &targetFolder);

} // namespace kalvoro
