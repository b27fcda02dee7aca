#pragma once

// The development service's state: accounts, pending sign-ins, sessions and transcripts,
// all in one SQLite file. Nothing is cached between calls, so operator commands that change
// the file from another process take effect at the next request.

#include "Database.h"

#include "server/WireRecords.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kalvoro::devserver {

// One stored upload: the form part's name and the file inside the transcript's folder.
struct TrackFile
{
    QString part;
    QString file;
};

// What processing produced, kept until the transcript is shown as done.
struct Analysis
{
    std::optional<QString> error;
    double durationSeconds = 0;
    QList<Speaker> speakers;
    QList<Segment> segments;
};

struct NewTranscript
{
    QString title;
    QDateTime startedAt;
    QString clientRecordingId;
    std::optional<QString> language;
    QString folder;
    QList<TrackFile> tracks;
};

struct TranscriptPage
{
    QList<TranscriptListItem> items;
    std::optional<QString> nextCursor;
};

class Store
{
public:
    // The account every confirmed sign-in belongs to.
    static const QString devUserId;
    static constexpr qint64 defaultQuotaSeconds = 10 * 3600;
    static constexpr qint64 refreshLifetimeMs = 30LL * 24 * 3600 * 1000;

    // Throws DatabaseError.
    explicit Store(const QString &databasePath);

    // Accounts.
    std::optional<User> user(const QString &id);
    QList<User> users();
    // Creates the account when it does not exist yet.
    User ensureUser(const QString &id, bool approved);
    // Approves one account, or all when no id is given; returns how many exist to approve.
    int approve(const std::optional<QString> &id);
    bool setStatus(const QString &id, UserStatus status);
    bool setQuota(const QString &id, qint64 limitSeconds, std::optional<qint64> usedSeconds);
    QList<QString> keyterms(const QString &userId);
    void setKeyterms(const QString &userId, const QList<QString> &terms);

    // Sign-in.
    AuthStartResponse startLogin(qint64 lifetimeMs, const QString &botName);
    enum class LoginState { unknown, waiting, confirmed, expired };
    struct Poll
    {
        LoginState state = LoginState::unknown;
        std::optional<TokenPair> tokens;
    };
    Poll pollLogin(const QString &token, bool autoConfirm, bool autoApprove, qint64 accessLifetimeMs);
    // Confirms one pending sign-in, or every one that has not expired; returns how many.
    int confirmLogins(const std::optional<QString> &token);

    // Sessions.
    std::optional<QString> userForAccess(const QString &accessToken);
    // Rotation: the old pair is gone once the new one exists.
    std::optional<TokenPair> refresh(const QString &refreshToken, qint64 accessLifetimeMs);
    bool logout(const QString &refreshToken);

    // Transcripts; every call is scoped to the account.
    Transcript createTranscript(const QString &userId, const NewTranscript &fields);
    std::optional<Transcript> transcript(const QString &userId, const QString &id);
    // Newest first. Throws std::invalid_argument for a cursor this service did not make.
    TranscriptPage list(const QString &userId, const std::optional<QString> &cursor, int limit);
    // The transcript's folder (maybe empty) when it existed.
    std::optional<QString> deleteTranscript(const QString &userId, const QString &id);
    enum class PatchResult { ok, notFound, unknownSpeaker };
    PatchResult patch(const QString &userId, const QString &id, const TranscriptPatch &patch);
    enum class SummaryRequest { accepted, notFound, notDone };
    SummaryRequest requestSummary(const QString &userId, const QString &id);
    // Creates `count` finished transcripts in one transaction.
    void seed(const QString &userId, int count, const QString &clientIdPrefix);
    qint64 transcriptCount(const QString &userId);

    // Moves every transcript and summary whose step has passed one state on. `analyse`
    // runs outside any transaction with the transcript's folder, tracks and owner's name.
    using Analyser =
        std::function<Analysis(const QString &folder, const QList<TrackFile> &tracks, const QString &ownerName)>;
    void advance(qint64 stepMs, const Analyser &analyse);

    static qint64 now();
    static QString randomToken(int bytes);

private:
    Database m_db;
};

} // namespace kalvoro::devserver
