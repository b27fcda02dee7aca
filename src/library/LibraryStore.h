#pragma once

#include "Recording.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

namespace kalvoro {

// The on-disk library: one folder per recording, named by its id, holding "meta.json"
// and the track files. Shared by the main thread and background finalisation (Finalizer,
// src/finalize); `save`
// and `update` are serialised by an internal lock, everything else is safe to call
// concurrently.
//
// Paths are local file paths (the library never lives anywhere else).
class LibraryStore
{
public:
    // "recordings" in the application's data folder: $KALVORO_HOME/recordings when that
    // variable is set, else $XDG_DATA_HOME/Kalvoro2/recordings. Computed on every call.
    static QString defaultRoot();

    // Does not touch the disk.
    explicit LibraryStore(QString root);

    const QString &root() const { return m_root; }
    QString directory(const QString &id) const;

    // The compressed ".m4a" when it exists, else the raw ".caf" (which may not exist).
    QString micPath(const Recording &recording) const;
    QString systemPath(const Recording &recording) const;

    // Every decodable recording, newest first; equal start times keep directory order.
    // Never fails: an unreadable library is empty, undecodable entries are skipped.
    QList<Recording> list() const;

    // Atomically replaces the recording's "meta.json"; the folder must exist.
    // Throws FileError or json::DecodingError.
    void save(const Recording &recording);

    // A fresh recording id: the start time and a random suffix.
    static QString newID(const QDateTime &startedAt);

    // Makes the folder (and the library root) and saves a fresh record. Throws FileError.
    Recording create(const QString &title, const QDateTime &startedAt);
    // Only the folder (and the library root) of a fresh recording, for a caller that saves
    // its record later, or deletes the folder when it cannot. Throws FileError.
    Recording makeFolder(const QString &title, const QDateTime &startedAt);

    // Removes the recording's folder with everything in it. Throws FileError.
    void deleteRecording(const Recording &recording);

    // Read-modify-write of one stored record: re-reads its "meta.json" under the lock
    // `save` takes, applies `change` and writes the result atomically unless `change`
    // returns false. Changes made this way never undo one another, nor a `save` that
    // came first. Returns the record as stored. Throws FileError or json::DecodingError.
    Recording update(const QString &id, const std::function<bool(Recording &)> &change);

    // The recording's track files on disk, raw or compressed; none for an unknown id.
    QStringList trackFiles(const QString &id) const;
    // The raw system track to clean the raw microphone track against: absent unless both
    // tracks are raw. The system track must stay until the microphone's is finalised.
    std::optional<QString> echoReference(const QString &id) const;

    // Recordings with a raw track left, newest first, leaving out `except` (the one being
    // recorded). Renames a raw track that carries the ".m4a" extension back to ".caf"
    // first. Never fails.
    QStringList unfinalizedIDs(const std::optional<QString> &except = std::nullopt);
    // The same among `recordings`, as `list` returned them (saves reading the library again).
    QStringList unfinalizedIDs(const QList<Recording> &recordings);

    // The reading half of the scan above, over every folder of the library: it changes no
    // recording, so it can run on another thread while `list` reads the records.
    //
    // Folders found with only compressed tracks are remembered in `checkedRecordName` in the
    // library, with their modification time. Adding, renaming or removing a file changes a
    // folder's time, so a folder whose time is unchanged is not opened again: a start-up
    // then costs one `stat` per finished recording instead of reading both its tracks. A
    // missing or unreadable record only means looking at every folder.
    struct TrackProbe
    {
        QSet<QString> raw;        // a raw track is there
        QSet<QString> mislabeled; // a raw track carries the ".m4a" extension
    };
    TrackProbe probeTracks() const;
    static constexpr auto checkedRecordName = ".checked-tracks";
    // The scan among `recordings`, from a probe made since the library last changed.
    QStringList unfinalizedIDs(const QList<Recording> &recordings, const TrackProbe &probe);

    // An id is usable as a folder name only when it is one plain path component.
    static bool isSafeID(const QString &id);

    // A "meta.json" larger than this is not a recording's (it would only slow the start).
    static constexpr qint64 maxMetaBytes = 256 * 1024;

private:
    QString trackPath(const Recording &recording, const QString &name) const;
    QString checkedDirectory(const QString &id) const;
    // The stored record of the folder `id`, with `id` as its identity; absent when the
    // folder is a link or its "meta.json" is missing, special, too large or does not
    // decode (the reason in `error`).
    std::optional<Recording> readFolder(const QString &id, QString *error = nullptr) const;
    std::optional<Recording> read(const QString &id) const;
    // With m_lock held.
    void write(const Recording &recording);

    QString m_root;
    std::mutex m_lock;
};

} // namespace kalvoro
