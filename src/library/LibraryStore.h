#pragma once

#include "Recording.h"

#include <QList>
#include <QString>

#include <mutex>

namespace kalvoro {

// The on-disk library: one folder per recording, named by its id, holding "meta.json"
// and the track files. Shared by the main thread and background finalisation; `save`
// is serialised by an internal lock, everything else is safe to call concurrently.
//
// Paths are local file paths (the library never lives anywhere else).
class LibraryStore
{
public:
    // $KALVORO_HOME/recordings when that variable is set, else
    // $XDG_DATA_HOME/Kalvoro2/recordings. Computed on every call.
    static QString defaultRoot();

    // Does not touch the disk.
    explicit LibraryStore(QString root);

    const QString &root() const { return m_root; }
    QString directory(const QString &id) const;

    // The compressed ".m4a" when it exists, else the raw ".caf" (which may not exist).
    QString micURL(const Recording &recording) const;
    QString systemURL(const Recording &recording) const;

    // Every decodable recording, newest first; equal start times keep directory order.
    // Never fails: an unreadable library is empty, undecodable entries are skipped.
    QList<Recording> list() const;

    // Atomically replaces the recording's "meta.json"; the folder must exist.
    // Throws FileError or json::DecodingError.
    void save(const Recording &recording);

    // Makes the folder (and the library root) and saves a fresh record. Throws FileError.
    Recording create(const QString &title, const QDateTime &startedAt);

    // Removes the recording's folder with everything in it. Throws FileError.
    void deleteRecording(const Recording &recording);

    // An id is usable as a folder name only when it is one plain path component.
    static bool isSafeID(const QString &id);

private:
    QString trackURL(const Recording &recording, const QString &name) const;
    QString checkedDirectory(const QString &id) const;

    QString m_root;
    std::mutex m_lock;
};

} // namespace kalvoro
