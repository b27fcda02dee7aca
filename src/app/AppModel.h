#pragma once

#include "library/LibraryStore.h"
#include "library/Recording.h"
#include "server/WireRecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

namespace kalvoro {

// Whether a session exists, and the pending Telegram sign-in when one runs.
struct AuthState
{
    enum Kind { unknown, signedOut, waitingForBot, signedIn };
    Kind kind = unknown;
    QUrl botURL;         // waitingForBot only
    QDateTime expiresAt; // waitingForBot only

    static AuthState waiting(QUrl botURL, QDateTime expiresAt)
    {
        return {waitingForBot, std::move(botURL), std::move(expiresAt)};
    }
    bool operator==(const AuthState &) const = default;
};

// The status of one local recording as the user interface shows it. Derived on every
// read from the model's state, never stored.
struct RecordingStatus
{
    enum Kind { saving, localOnly, uploading, queued, processing, done, failed };
    Kind kind = localOnly;
    bool summary = false;           // done only: the summary is ready too
    std::optional<QString> message; // failed only: the service's error text, when loaded

    bool operator==(const RecordingStatus &) const = default;
};

// The application's one state object. Lives on the main thread; every property is
// read and written there, and every change is announced by its signal.
class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isApproved READ isApproved NOTIFY meChanged)
    Q_PROPERTY(double quotaLeftSeconds READ quotaLeftSeconds NOTIFY meChanged)
    Q_PROPERTY(QString selectedID READ selectedIDOrEmpty WRITE setSelectedIDOrEmpty NOTIFY selectedIDChanged)

public:
    // `libraryRoot` is where the local library lives (LibraryStore::defaultRoot() in the app).
    explicit AppModel(const QString &libraryRoot, QObject *parent = nullptr);

    LibraryStore &store() { return m_store; }

    AuthState auth() const { return m_auth; }
    void setAuth(const AuthState &auth);

    const std::optional<User> &me() const { return m_me; }
    void setMe(const std::optional<User> &me);

    const QList<Recording> &recordings() const { return m_recordings; }

    const std::optional<QString> &selectedID() const { return m_selectedID; }
    void setSelectedID(const std::optional<QString> &id);

    const QSet<QString> &checked() const { return m_checked; }
    void setChecked(const QSet<QString> &checked);

    const QSet<QString> &uploading() const { return m_uploading; }
    void setUploading(const QSet<QString> &uploading);

    // Keyed by client recording id, which is the local recording's id.
    const QHash<QString, TranscriptListItem> &remote() const { return m_remote; }
    void setRemote(const QHash<QString, TranscriptListItem> &remote);

    // Keyed by the service's transcript id.
    const QHash<QString, Transcript> &transcripts() const { return m_transcripts; }
    void setTranscripts(const QHash<QString, Transcript> &transcripts);

    const QSet<QString> &finalizing() const { return m_finalizing; }
    void setFinalizing(const QSet<QString> &finalizing);

    // Re-reads the library and keeps the selection valid.
    void reloadLocal();

    RecordingStatus status(const Recording &recording) const;
    std::optional<Transcript> transcript(const Recording &recording) const;
    bool isApproved() const;
    double quotaLeftSeconds() const;

Q_SIGNALS:
    void authChanged();
    void meChanged();
    void recordingsChanged();
    void selectedIDChanged();
    void checkedChanged();
    void uploadingChanged();
    void remoteChanged();
    void transcriptsChanged();
    void finalizingChanged();

private:
    QString selectedIDOrEmpty() const { return m_selectedID.value_or(QString()); }
    void setSelectedIDOrEmpty(const QString &id);

    LibraryStore m_store;
    AuthState m_auth;
    std::optional<User> m_me;
    QList<Recording> m_recordings;
    std::optional<QString> m_selectedID;
    QSet<QString> m_checked;
    QSet<QString> m_uploading;
    QHash<QString, TranscriptListItem> m_remote;
    QHash<QString, Transcript> m_transcripts;
    QSet<QString> m_finalizing;
};

} // namespace kalvoro
