#pragma once

#include "library/LibraryStore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace kalvoro {

// Finishes recordings: compresses their raw tracks into AAC and stores the longest track's
// length as the recording's duration. The work runs on a pool of two threads at a low
// priority, one task per track so a recording's two tracks go in parallel (a raw microphone
// track cleaned against the raw system track is one task, the microphone's first); the last
// task of a recording stores its duration. Lives on the main thread, where its signals and
// the `then` callbacks arrive. The destructor waits for the pool.
class Finalizer : public QObject
{
    Q_OBJECT

public:
    // `cancelEcho` is asked at every `finalize`: whether a raw microphone track is cleaned
    // of the system track's sound while it is compressed. None means never.
    explicit Finalizer(LibraryStore &store, std::function<bool()> cancelEcho = {}, QObject *parent = nullptr);
    ~Finalizer() override;

    // Starts finishing the recording `id`; `then` runs on the main thread after `finished`.
    // Never fails: a track that cannot be compressed keeps its raw file for a later start.
    void finalize(const QString &id, std::function<void()> then = {});

    // What a crash left: every listed recording with a raw track, newest first, from a probe
    // made since the library last changed (see LibraryStore::unfinalizedIDs).
    void finalizeLeftovers(const QList<Recording> &recordings, const LibraryStore::TrackProbe &probe);

    // The recordings whose tracks are being finished.
    const QSet<QString> &finalizing() const { return m_finalizing; }

    // Other background work on the library (imports) shares these two threads.
    QThreadPool &pool() { return m_pool; }
    // Blocks until every task on the pool has ended. The signals of finished recordings
    // arrive through the event loop afterwards.
    void waitForDone() { m_pool.waitForDone(); }

    // Compresses one raw track (a compressed one is only measured) and returns its length in
    // seconds, 0 when unknown. Blocking. Never fails: a raw track that cannot be compressed
    // stays and is measured. With `echoReference` the microphone's raw track is cleaned
    // against that raw system track if it has to be compressed here.
    static double finalizeTrack(const QString &path, const std::optional<QString> &echoReference = std::nullopt);

Q_SIGNALS:
    void finalizingChanged();
    // The recording's tracks and duration are in place (as far as they could be).
    void finished(const QString &id);

private:
    // Puts the tracks of `id` on the pool; `then` runs after its report.
    void start(const QString &id, std::function<void()> then);
    void settle(const QString &id, const std::function<void()> &then);

    LibraryStore &m_store;
    std::function<bool()> m_cancelEcho;
    QSet<QString> m_finalizing;
    // Requests under way per recording, so a second request keeps it listed until both end.
    QHash<QString, int> m_running;
    // The later requests of a recording being finished, each run after the one before.
    QHash<QString, QList<std::function<void()>>> m_waiting;
    QThreadPool m_pool;
};

} // namespace kalvoro
