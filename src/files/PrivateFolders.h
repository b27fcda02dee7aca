#pragma once

#include <QString>

namespace kalvoro {

// mkdir -p in which every folder made is 0700: what the application keeps (recordings,
// transcripts, the index, settings) is nobody else's to read. Folders that exist keep
// their mode. False, with errno set, when one could not be made.
bool makePrivateFolders(const QString &directory);

} // namespace kalvoro
