#pragma once

#include "library/Recording.h"
#include "server/ServerAPI.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kalvoro {

class AppModel;
class LibraryStore;

// Sending recordings to the service for transcripts. A batch sends its recordings one after
// the other, a failure shown and the rest sent still. Each stays "uploading" until the
// service's list has been read once after the last: without its record a recording would
// read as local only for a moment, and be announced so. Then the account's minutes are read
// again and the sync loop starts anew.
class Uploads
{
public:
    // What only the model changes, handed in by it: its set of recordings being sent, and a
    // transcript the service made.
    struct ModelWrites
    {
        std::function<void(const QSet<QString> &)> setUploading;
        std::function<void(const QString &, const Transcript &)> storeTranscript;
    };

    // `alive` is the model's: cleared when it goes, and a batch then ends where it is.
    Uploads(AppModel &model, std::shared_ptr<bool> alive, ModelWrites writes);

    // What the service is sent for `recording`: its fields and the tracks the library holds.
    static UploadRequest request(const Recording &recording, const LibraryStore &store,
                                 std::optional<QString> language);

    // Sends those of `recordings` that are local only or failed, in `language` (empty: the
    // service decides); they are unticked at once.
    void upload(const QList<Recording> &recordings, const QString &language);

private:
    QCoro::Task<void> run(QList<Recording> recordings, QString language);

    AppModel &m_model;
    std::shared_ptr<bool> m_alive;
    ModelWrites m_writes;
};

} // namespace kalvoro
