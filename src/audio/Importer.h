#pragma once

#include "library/LibraryStore.h"
#include "library/Recording.h"

#include <QString>

#include <functional>
#include <stdexcept>

namespace kalvoro {

// Why a file did not become a recording, with the text the banner shows.
class ImportError : public std::runtime_error
{
public:
    enum Kind { notFound, empty, notMedia, damaged, noAudio, tooLong, diskFull, writeFailed, cancelled };

    ImportError(Kind kind, const QString &message) : std::runtime_error(message.toStdString()), m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

// Recordings made elsewhere brought into the library: any file FFmpeg decodes, its audio
// mixed to one channel at 48 kHz and compressed with the recordings' own AAC encoder as the
// system track (the service tells the voices of a mixed track apart).
namespace Importer {

// The longest recording the service transcribes.
inline constexpr double longestSeconds = 4 * 3600;

// Makes a recording of `source` in `store`: title from the file name, start from the
// file's creation time in its metadata (else its modification time), duration from the
// decoded audio. Streams the file through in small pieces, so memory does not grow with its
// length. Blocking and CPU-heavy: for a background thread.
//
// `progress` gets the share done (0…1, never less than before) for every piece read, and
// cancels by returning false.
// Throws ImportError; the library then holds nothing of the import (the work happens in a
// hidden folder that only becomes the recording's when complete).
Recording importFile(LibraryStore &store, const QString &source, const std::function<bool(double)> &progress = {},
                     double longest = longestSeconds);

// The hidden folders of imports under way start with this; a start-up may remove any left.
inline constexpr auto stagingPrefix = ".import-";

// Whether `name` is one of those folders' names: the prefix and six letters or digits.
bool isStagingName(const QString &name);

// Removes what imports cut short by a crash left in the library at `root`: directories
// directly inside it with a staging name, never a link (nor anything a link inside points
// to). Only for a start-up, before any import of this run begins. Never fails: a folder
// that cannot be removed stays. Returns how many went.
int removeLeftovers(const QString &root);

} // namespace Importer

} // namespace kalvoro
