#pragma once

#include <QString>

namespace kalvoro {

// Unpacks a zip archive into targetFolder (created if needed). Refuses, with
// UpdateError::badBundle:
// - any entry that would land outside the folder (an absolute path, a ".." climbing out) or
//   be written through a link unpacked before it;
// - any link that, followed through every link the archive makes (in any order), is
//   absolute, loops or ever leaves the top folder holding it; a hard link to anything but
//   a file unpacked before it;
// - anything but folders, files and links;
// - more than maxUnpackedBytes of file content, as soon as the limit is crossed.
// A write the file system refuses (a full disk, no permission) stops it at once with
// UpdateError::failed carrying the system's description. Set-id and sticky bits are
// dropped. Nothing is written outside the folder; a partly filled folder may be left.
void extractZip(const QString &zipPath, const QString &targetFolder, qint64 maxUnpackedBytes);

} // namespace kalvoro
