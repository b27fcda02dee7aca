/*
 * Keeps users, sign-ins, sessions and transcripts in a database and moves transcripts through
 * their states. A login token becomes a session through startLogin(), confirmLogins() and
 * pollLogin(), and refresh() then swaps that session for a new one. Transcripts start as queued
 * rows, and repeated advance() calls carry them through processing to done or failed;
 * requestSummary() starts a similar passage for the summary once the transcript is done. Rows hold
 * lists and analyses as JSON text and times as UTC milliseconds, which the helpers at the top
 * convert. Operations that read a row and then act on what they read mostly do so inside one
 * transaction.
 */
#include "Store.h"

#include "Documents.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

using namespace Qt::StringLiterals;

// The stored forms of the service's own records; the analysis keeps speakers and segments as on the wire.
namespace kalvoro::json {

// Describes the JSON objects in the tracks column, written by createTranscript() and read back by
// advance(). The specialization has to stand before the first jsonList() or fromJsonList() call
// that uses it.
template <>
struct Schema<devserver::TrackFile> : WireSchema
{
    // These key strings are part of the stored data: after a rename here, rows written earlier
    // still carry the old keys.
    static constexpr auto fields = std::tuple{
        field("part", &devserver::TrackFile::part),
        field("file", &devserver::TrackFile::file),
    };
};

// Describes the analysis column, where advance() parks the analyser's result until the processing
// time has passed. A set error makes the transcript fail; otherwise the other three fields are
// copied into the transcript's own columns.
template <>
struct Schema<devserver::Analysis> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("error", &devserver::Analysis::error),
        field("duration", &devserver::Analysis::durationSeconds),
        field("speakers", &devserver::Analysis::speakers),
        field("segments", &devserver::Analysis::segments),
    };
};

} // namespace kalvoro::json

namespace kalvoro::devserver {

// The account that confirmLogins() and automatic confirmation sign in as; ensureUser() creates its
// row when the first confirmed login is polled.
const QString Store::devUserId = u"u-dev"_s;

namespace {

// readUser() reads these columns by position, so a change of order or a new column in the middle
// must be made there too. The text ends with the FROM clause, so callers append just their WHERE
// or ORDER BY.
constexpr const char *userColumns = "id, telegram_id, username, display_name, status, is_admin, limit_seconds, "
                                    "used_seconds, period_start FROM users";
// Read by position in readTranscript(), which uses indexes 0 to 15; seq comes last at index 16 and
// is not read there.
constexpr const char *transcriptColumns =
    "id, title, status, error, started_at, duration, language, created_at, client_recording_id, speakers, "
    "segments, summary_status, summary_text, summary_model, summary_generated_at, summary_error, seq FROM transcripts";

QDateTime instant(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

template <class E>
QString name(E value)
{
    return QString::fromLatin1(json::enumName(value));
}

// Turns stored text back into an enum value, the reverse of name(). Text that matches no
// enumerator throws instead of falling back to a default, so renaming an enumerator's text makes
// older rows unreadable.
template <class E>
E fromName(const QString &text)
{
    if (auto value = json::enumFromName<E>(text))
        return *value;
    throw DatabaseError("unknown stored value " + text.toStdString());
}

// Gives midnight UTC on the first day of the month that holds the given time: any moment on 15
// March yields 1 March, 00:00. The UTC calendar decides the month, whatever the machine's local
// time zone.
qint64 monthStart(qint64 ms)
{
    const QDate day = instant(ms).date();
    return QDateTime(QDate(day.year(), day.month(), 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

// Expects a row selected with userColumns that step() has already reached. The plan is not stored:
// each user gets the same fixed one, while the quota comes from the row.
User readUser(const Statement &row)
{
    User user;
    user.id = row.text(0);
    user.telegramId = row.integer(1);
    user.username = row.optionalText(2);
    user.displayName = row.text(3);
    user.status = fromName<UserStatus>(row.text(4));
    user.isAdmin = row.integer(5) != 0;
    user.quota = {row.integer(6), row.integer(7), instant(row.integer(8))};
    user.plan = Plan{Plan::IdPayload::dev, u"Разработка"_s,
                     u"Тариф сервиса разработки: расшифровка не выполняется, лимит задаёт оператор."_s};
    return user;
}

template <class T>
QString jsonList(const QList<T> &items)
{
    QJsonArray array;
    for (const T &item : items)
        array.append(json::encodeObject(item));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty list, since Qt returns an empty array for it. An
// array entry that is not an object reaches decodeObject() as an empty object.
template <class T>
QList<T> fromJsonList(const QString &text)
{
    QList<T> out;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue &value : array)
        out.append(json::decodeObject<T>(value.toObject()));
    return out;
}

QString analysisJson(const Analysis &analysis)
{
    return QString::fromUtf8(QJsonDocument(json::encodeObject(analysis)).toJson(QJsonDocument::Compact));
}

Analysis analysisFromJson(const QString &text)
{
    return json::decodeObject<Analysis>(QJsonDocument::fromJson(text.toUtf8()).object());
}

// Expects a row selected with transcriptColumns. Unknown status text in either status column
// throws through fromName(), so one such row also stops a loop that reads many.
Transcript readTranscript(const Statement &row)
{
    Transcript t;
    t.id = row.text(0);
    t.title = row.text(1);
    t.status = fromName<TranscriptStatus>(row.text(2));
    t.error = row.optionalText(3);
    t.startedAt = instant(row.integer(4));
    // A duration is known only after processing, so NULL leaves the field unset rather than
    // storing a number that looks like a real length.
    if (!row.isNull(5))
        t.durationSeconds = row.real(5);
    t.language = row.optionalText(6);
    t.createdAt = instant(row.integer(7));
    t.clientRecordingId = row.text(8);
    t.speakers = fromJsonList<Speaker>(row.text(9));
    t.segments = fromJsonList<Segment>(row.text(10));
    t.summary.status = fromName<SummaryStatus>(row.text(11));
    t.summary.textMd = row.optionalText(12);
    t.summary.model = row.optionalText(13);
    if (!row.isNull(14))
        t.summary.generatedAt = instant(row.integer(14));
    t.summary.error = row.optionalText(15);
    return t;
}

// Matches on owner and id together, so another user's transcript gives the same empty result as an
// id that does not exist. patch() and requestSummary() rely on this as their ownership check.
std::optional<Transcript> findTranscript(Database &db, const QString &userId, const QString &id)
{
    Statement select =
        db.prepare((std::string("SELECT ") + transcriptColumns + " WHERE user_id = ? AND id = ?").c_str());
    select.bindAll(userId, id);
    if (!select.step())
        return std::nullopt;
    return readTranscript(select);
}

// Writes both tokens into one session row, so deleting that row ends the access token and the
// refresh token together. It opens no transaction; pollLogin() and refresh() call it inside
// theirs, next to the deletion of the row being traded in.
TokenPair issue(Database &db, const QString &userId, qint64 accessLifetimeMs)
{
    // One clock reading serves the stored expiry and the one returned to the client, so the two
    // agree to the millisecond.
    const qint64 now = Store::now();
    TokenPair pair{u"at-"_s + Store::randomToken(24), u"rt-"_s + Store::randomToken(24),
                   instant(now + accessLifetimeMs)};
    db.run("INSERT INTO sessions(access, refresh, user_id, access_expires_at, refresh_expires_at) "
           "VALUES(?, ?, ?, ?, ?)",
           pair.accessToken, pair.refreshToken, userId, now + accessLifetimeMs, now + Store::refreshLifetimeMs);
    return pair;
}

} // namespace

Store::Store(const QString &databasePath) : m_db(databasePath) {}

qint64 Store::now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Returns two hex digits per byte, so 24 bytes give 48 characters. The randomness comes from the
// operating system's generator, not from a seeded sequence.
QString Store::randomToken(int bytes)
{
    // Rounds up to whole 32-bit words: 24 bytes need 6 words, 5 bytes need 2. The surplus bytes
    // are dropped when raw is built with the exact length.
    std::vector<quint32> words(size_t(bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), bytes);
    return QString::fromLatin1(raw.toHex());
}

std::optional<User> Store::user(const QString &id)
{
    Statement select = m_db.prepare((std::string("SELECT ") + userColumns + " WHERE id = ?").c_str());
    select.bindAll(id);
    if (!select.step())
        return std::nullopt;
    return readUser(select);
}

QList<User> Store::users()
{
    Statement select = m_db.prepare((std::string("SELECT ") + userColumns + " ORDER BY created_at, id").c_str());
    QList<User> out;
    while (select.step())
        out.append(readUser(select));
    return out;
}

// Creates the account if it is absent and returns the stored row. The approved flag counts only at
// creation: for an existing id the insert is ignored, so the status, quota and names already
// stored stay as they are.
User Store::ensureUser(const QString &id, bool approved)
{
    const qint64 now = Store::now();
    // Telegram fields of a made-up person; the id only has to be stable per account.
    const qint64 telegramId = id == devUserId ? 700'000'001 : 700'000'000 + qHash(id) % 99'999'999;
    m_db.run("INSERT OR IGNORE INTO users(id, telegram_id, username, display_name, status, limit_seconds, "
             "period_start, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
             id, telegramId, id == devUserId ? u"kalvoro_dev"_s : id, u"Разработчик"_s,
             name(approved ? UserStatus::approved : UserStatus::pending), defaultQuotaSeconds, monthStart(now), now);
    return *user(id);
}

// Without an id this approves all users, whatever status they had before.
int Store::approve(const std::optional<QString> &id)
{
    const QString approved = name(UserStatus::approved);
    if (id)
        return m_db.run("UPDATE users SET status = ? WHERE id = ?", approved, *id);
    return m_db.run("UPDATE users SET status = ?", approved);
}

bool Store::setStatus(const QString &id, UserStatus status)
{
    return m_db.run("UPDATE users SET status = ? WHERE id = ?", name(status), id) > 0;
}

// Leaving usedSeconds empty changes the limit alone and keeps the consumption recorded so far;
// passing 0 resets it.
bool Store::setQuota(const QString &id, qint64 limitSeconds, std::optional<qint64> usedSeconds)
{
    if (usedSeconds)
        return m_db.run("UPDATE users SET limit_seconds = ?, used_seconds = ? WHERE id = ?", limitSeconds, *usedSeconds,
                        id) > 0;
    return m_db.run("UPDATE users SET limit_seconds = ? WHERE id = ?", limitSeconds, id) > 0;
}

// An unknown user and stored text that is not a JSON array both give an empty list, so callers
// cannot tell these from a user without terms.
QList<QString> Store::keyterms(const QString &userId)
{
    Statement select = m_db.prepare("SELECT keyterms FROM users WHERE id = ?");
    select.bindAll(userId);
    QList<QString> out;
    if (select.step())
        for (const QJsonValue &v : QJsonDocument::fromJson(select.text(0).toUtf8()).array())
            out.append(v.toString());
    return out;
}

void Store::setKeyterms(const QString &userId, const QList<QString> &terms)
{
    const QJsonArray array = QJsonArray::fromStringList(terms);
    m_db.run("UPDATE users SET keyterms = ? WHERE id = ?",
             QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)), userId);
}

// The new row names no user, which pollLogin() reports as waiting until confirmLogins() fills one
// in or automatic confirmation applies. With a lifetime of 600,000 ms the token lasts ten minutes.
AuthStartResponse Store::startLogin(qint64 lifetimeMs, const QString &botName)
{
    const qint64 now = Store::now();
    const QString token = u"lt-"_s + randomToken(16);
    m_db.run("INSERT INTO logins(token, expires_at, created_at) VALUES(?, ?, ?)", token, now + lifetimeMs, now);
    return {token, u"https://t.me/%1?start=%2"_s.arg(botName, token), instant(now + lifetimeMs)};
}

// Trades a login token for a session. An unknown token returns a default Poll, an expired one is
// deleted and reported as expired, and one without a user stays in place as waiting. For a
// confirmed login, creating the account, deleting the token and issuing the session share one
// transaction, so they take effect together.
Store::Poll Store::pollLogin(const QString &token, bool autoConfirm, bool autoApprove, qint64 accessLifetimeMs)
{
    Database::Transaction transaction(m_db);
    Statement select = m_db.prepare("SELECT expires_at, user_id FROM logins WHERE token = ?");
    select.bindAll(token);
    if (!select.step())
        return {};
    const qint64 expiresAt = select.integer(0);
    std::optional<QString> userId = select.optionalText(1);
    // Expiry is tested before confirmation, so a login that was confirmed but polled too late
    // still expires. The exact expiry moment already counts as expired, which matches the strict
    // comparison in confirmLogins().
    if (expiresAt <= now()) {
        m_db.run("DELETE FROM logins WHERE token = ?", token);
        transaction.commit();
        return {LoginState::expired, std::nullopt};
    }
    if (!userId && autoConfirm)
        userId = devUserId;
    if (!userId)
        return {LoginState::waiting, std::nullopt};
    // The account must exist before a session refers to it. Automatic approval affects only an
    // account created here; a pending one stays pending.
    ensureUser(*userId, autoApprove);
    // A confirmed sign-in hands out its pair once.
    m_db.run("DELETE FROM logins WHERE token = ?", token);
    TokenPair pair = issue(m_db, *userId, accessLifetimeMs);
    transaction.commit();
    return {LoginState::confirmed, pair};
}

// With a token, only that login is confirmed; without one, all unexpired logins that have no user
// yet. Either way the login is tied to devUserId, and the session itself is made later by
// pollLogin().
int Store::confirmLogins(const std::optional<QString> &token)
{
    if (token)
        return m_db.run("UPDATE logins SET user_id = ? WHERE token = ? AND expires_at > ?", devUserId, *token, now());
    return m_db.run("UPDATE logins SET user_id = ? WHERE user_id IS NULL AND expires_at > ?", devUserId, now());
}

std::optional<QString> Store::userForAccess(const QString &accessToken)
{
    Statement select = m_db.prepare("SELECT user_id FROM sessions WHERE access = ? AND access_expires_at > ?");
    select.bindAll(accessToken, now());
    if (!select.step())
        return std::nullopt;
    return select.text(0);
}

// Replaces the session instead of extending it. The old row goes, so its access token stops
// working even if it had time left, and a second call with the same refresh token finds nothing.
std::optional<TokenPair> Store::refresh(const QString &refreshToken, qint64 accessLifetimeMs)
{
    Database::Transaction transaction(m_db);
    Statement select = m_db.prepare("SELECT user_id FROM sessions WHERE refresh = ? AND refresh_expires_at > ?");
    select.bindAll(refreshToken, now());
    if (!select.step())
        return std::nullopt;
    // Read out before the row it comes from is deleted; the new session needs the same owner.
    const QString userId = select.text(0);
    m_db.run("DELETE FROM sessions WHERE refresh = ?", refreshToken);
    TokenPair pair = issue(m_db, userId, accessLifetimeMs);
    transaction.commit();
    return pair;
}

bool Store::logout(const QString &refreshToken)
{
    return m_db.run("DELETE FROM sessions WHERE refresh = ?", refreshToken) > 0;
}

// Stores the upload as queued, with status_since set to now so that advance() lets it wait a full
// step. The row is read back rather than assembled here, so the result includes the columns left
// to their database defaults.
Transcript Store::createTranscript(const QString &userId, const NewTranscript &fields)
{
    const qint64 now = Store::now();
    const QString id = u"tr-"_s + randomToken(8);
    m_db.run("INSERT INTO transcripts(id, user_id, title, status, started_at, language, created_at, "
             "client_recording_id, status_since, folder, tracks) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             id, userId, fields.title, name(TranscriptStatus::queued), fields.startedAt.toMSecsSinceEpoch(),
             fields.language, now, fields.clientRecordingId, now, fields.folder, jsonList(fields.tracks));
    return *transcript(userId, id);
}

std::optional<Transcript> Store::transcript(const QString &userId, const QString &id)
{
    return findTranscript(m_db, userId, id);
}

// Returns the user's transcripts from the highest sequence number down. Paging by sequence number
// instead of offset means that uploads or deletions between two requests neither repeat nor skip
// the remaining items.
TranscriptPage Store::list(const QString &userId, const std::optional<QString> &cursor, int limit)
{
    // The cursor is the sequence number of the last item of the previous page.
    qint64 before = std::numeric_limits<qint64>::max();
    // Anything but a positive decimal number throws std::invalid_argument. Without a cursor, the
    // largest qint64 lets the first page start at the newest row.
    if (cursor) {
        bool ok = false;
        before = cursor->toLongLong(&ok);
        if (!ok || before <= 0)
            throw std::invalid_argument("bad cursor");
    }
    Statement select = m_db.prepare("SELECT id, title, status, started_at, duration, created_at, client_recording_id, "
                                    "summary_status, seq FROM transcripts WHERE user_id = ? AND seq < ? "
                                    "ORDER BY seq DESC LIMIT ?");
    // One extra row is requested only to learn whether more follow. With limit 2 and sequence
    // numbers 9, 7 and 4, the page holds 9 and 7; meeting the third row sets the cursor to "7",
    // and the next page, asking for less than 7, starts at 4.
    select.bindAll(userId, before, limit + 1);
    TranscriptPage page;
    qint64 lastSeq = 0;
    while (select.step()) {
        if (page.items.size() == limit) {
            page.nextCursor = QString::number(lastSeq);
            break;
        }
        TranscriptListItem item;
        item.id = select.text(0);
        item.title = select.text(1);
        item.status = fromName<TranscriptStatus>(select.text(2));
        item.startedAt = instant(select.integer(3));
        if (!select.isNull(4))
            item.durationSeconds = select.real(4);
        item.createdAt = instant(select.integer(5));
        item.clientRecordingId = select.text(6);
        item.summaryStatus = fromName<SummaryStatus>(select.text(7));
        lastSeq = select.integer(8);
        page.items.append(item);
    }
    return page;
}

// Removes the row and returns its folder, leaving the files on disk to the caller. An empty
// optional means no such transcript for this user, while an empty string means the row had no
// folder.
std::optional<QString> Store::deleteTranscript(const QString &userId, const QString &id)
{
    Database::Transaction transaction(m_db);
    Statement select = m_db.prepare("SELECT folder FROM transcripts WHERE user_id = ? AND id = ?");
    select.bindAll(userId, id);
    if (!select.step())
        return std::nullopt;
    const QString folder = select.optionalText(0).value_or(QString());
    m_db.run("DELETE FROM transcripts WHERE user_id = ? AND id = ?", userId, id);
    transaction.commit();
    return folder;
}

// Edits a copy of the transcript and writes it back once. An unknown speaker id returns before the
// UPDATE, so neither the title nor earlier renames in the same request are saved.
Store::PatchResult Store::patch(const QString &userId, const QString &id, const TranscriptPatch &patch)
{
    Database::Transaction transaction(m_db);
    std::optional<Transcript> found = findTranscript(m_db, userId, id);
    if (!found)
        return PatchResult::notFound;
    if (patch.title)
        found->title = *patch.title;
    if (patch.speakers) {
        // Only the label changes; the id stays, because segments refer to speakers by it. If an id
        // occurs twice in the request, the later label wins.
        for (const auto &rename : *patch.speakers) {
            auto speaker = std::find_if(found->speakers.begin(), found->speakers.end(),
                                        [&](const Speaker &s) { return s.id == rename.id; });
            if (speaker == found->speakers.end())
                return PatchResult::unknownSpeaker;
            speaker->label = rename.label;
        }
    }
    m_db.run("UPDATE transcripts SET title = ?, speakers = ? WHERE user_id = ? AND id = ?", found->title,
             jsonList(found->speakers), userId, id);
    transaction.commit();
    return PatchResult::ok;
}

// Puts the summary in the queue for advance() to write. Asking again while one is under way is
// also accepted, but changes nothing, so summary_since is not pushed back.
Store::SummaryRequest Store::requestSummary(const QString &userId, const QString &id)
{
    Database::Transaction transaction(m_db);
    const std::optional<Transcript> found = findTranscript(m_db, userId, id);
    if (!found)
        return SummaryRequest::notFound;
    if (found->status != TranscriptStatus::done)
        return SummaryRequest::notDone;
    // A summary already on its way keeps going; a finished or failed one is written again.
    if (found->summary.status != SummaryStatus::queued && found->summary.status != SummaryStatus::processing)
        m_db.run("UPDATE transcripts SET summary_status = ?, summary_since = ?, summary_text = NULL, "
                 "summary_model = NULL, summary_generated_at = NULL, summary_error = NULL WHERE id = ?",
                 name(SummaryStatus::queued), now(), id);
    transaction.commit();
    return SummaryRequest::accepted;
}

// Inserts finished transcripts directly, all in one transaction. Their status is done from the
// start, so advance() neither analyses them nor adds them to the used quota.
void Store::seed(const QString &userId, int count, const QString &clientIdPrefix)
{
    Database::Transaction transaction(m_db);
    const QString label = user(userId).value_or(User{}).displayName;
    const QString speakers = jsonList(QList<Speaker>{{u"s1"_s, label, true}});
    const QString segments = jsonList(QList<Segment>{{u"s1"_s, 1.0, 4.0, placeholderText(1.0, 4.0)}});
    Statement insert = m_db.prepare(
        "INSERT INTO transcripts(id, user_id, title, status, started_at, duration, created_at, client_recording_id, "
        "speakers, segments, status_since) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Spaces the rows one minute apart, oldest first and all in the past: with count 3 they lie 3,
    // 2 and 1 minutes before now.
    const qint64 base = now() - qint64(count) * 60'000;
    const QString done = name(TranscriptStatus::done);
    for (int i = 0; i < count; ++i) {
        const qint64 at = base + qint64(i) * 60'000;
        // The statement is prepared once and reused, so it has to be reset before new values are
        // bound. The client ids count from 0 and are padded to five digits, such as 00007, while
        // titles count from 1.
        insert.reset();
        insert.bindAll(u"tr-"_s + randomToken(8), userId, u"Встреча %1"_s.arg(i + 1), done, at, 60.0, at,
                       clientIdPrefix + u"%1"_s.arg(i, 5, 10, QLatin1Char('0')), speakers, segments, at);
        insert.step();
    }
    transaction.commit();
}

qint64 Store::transcriptCount(const QString &userId)
{
    Statement select = m_db.prepare("SELECT count(*) FROM transcripts WHERE user_id = ?");
    select.bindAll(userId);
    // The result needs no check for a missing row: count(*) yields one row even when nothing
    // matches, with the value 0.
    select.step();
    return select.integer(0);
}

// Runs one round: queued transcripts start processing, missing analyses are made, waiting ones
// finish, then summaries take the same two moves. State lives in the rows, so work left over from
// one call is picked up by the next. If the analyser throws, the exception leaves this method and
// the later stages do not run in that call.
void Store::advance(qint64 stepMs, const Analyser &analyse)
{
    // A row is due once it has spent at least stepMs in its state: with 2000 ms, one queued at
    // 10,000 moves at 12,000. The limit is taken once, so with a positive step a row entering
    // processing in this call gets a later time than due and cannot finish in the same call.
    const qint64 due = now() - stepMs;
    m_db.run("UPDATE transcripts SET status = 'processing', status_since = ? WHERE status = 'queued' AND "
             "status_since <= ?",
             now(), due);

    struct Work
    {
        QString id, folder, owner;
        QList<TrackFile> tracks;
    };
    // The rows are collected first and the SELECT is closed by its block, so no query stays open
    // while the analyser runs or the table is updated. The analyser also runs outside any
    // transaction, however long it takes.
    QList<Work> work;
    {
        Statement select = m_db.prepare("SELECT t.id, t.folder, t.tracks, coalesce(u.display_name, '') FROM "
                                        "transcripts t LEFT JOIN users u ON u.id = t.user_id "
                                        "WHERE t.status = 'processing' AND t.analysis IS NULL");
        while (select.step())
            work.append({select.text(0), select.optionalText(1).value_or(QString()), select.text(3),
                         fromJsonList<TrackFile>(select.text(2))});
    }
    for (const Work &w : work) {
        const Analysis analysis = analyse(w.folder, w.tracks, w.owner);
        // The status condition leaves the row alone if it was deleted or moved on while the
        // analyser ran. Once stored, the analysis is no longer NULL, so later calls do not repeat
        // it.
        m_db.run("UPDATE transcripts SET analysis = ? WHERE id = ? AND status = 'processing'", analysisJson(analysis),
                 w.id);
    }

    {
        // The change of status and the charge to the user's quota commit together, so a recording
        // is charged once, when it becomes done.
        Database::Transaction transaction(m_db);
        struct Finished
        {
            QString id, userId;
            Analysis analysis;
        };
        QList<Finished> finished;
        {
            Statement select = m_db.prepare("SELECT id, user_id, analysis FROM transcripts WHERE status = "
                                            "'processing' AND analysis IS NOT NULL AND status_since <= ?");
            select.bindAll(due);
            while (select.step())
                finished.append({select.text(0), select.text(1), analysisFromJson(select.text(2))});
        }
        for (const Finished &f : finished) {
            // A failed analysis stores its error text and skips the quota update, so failures cost
            // the user nothing.
            if (f.analysis.error) {
                m_db.run("UPDATE transcripts SET status = 'failed', error = ?, status_since = ? WHERE id = ?",
                         *f.analysis.error, now(), f.id);
                continue;
            }
            m_db.run("UPDATE transcripts SET status = 'done', duration = ?, speakers = ?, segments = ?, "
                     "status_since = ? WHERE id = ?",
                     f.analysis.durationSeconds, jsonList(f.analysis.speakers), jsonList(f.analysis.segments), now(),
                     f.id);
            // Started seconds count in full: 61.2 seconds add 62. The addition happens in SQL, so
            // several recordings of one user finishing in the same round all add up.
            m_db.run("UPDATE users SET used_seconds = used_seconds + ? WHERE id = ?",
                     qint64(std::ceil(f.analysis.durationSeconds)), f.userId);
        }
        transaction.commit();
    }

    // Summaries use summary_since as their own clock, so a request made long after the transcript
    // finished still waits a step in each state.
    m_db.run("UPDATE transcripts SET summary_status = 'processing', summary_since = ? WHERE summary_status = "
             "'queued' AND summary_since <= ?",
             now(), due);
    {
        Database::Transaction transaction(m_db);
        QList<Transcript> ready;
        {
            Statement select = m_db.prepare((std::string("SELECT ") + transcriptColumns +
                                             " WHERE summary_status = 'processing' AND summary_since <= ?")
                                                .c_str());
            select.bindAll(due);
            while (select.step())
                ready.append(readTranscript(select));
        }
        // The text is built from the transcript as just read, so titles and speaker names changed
        // by patch() before this point are the ones summaryMarkdown() receives.
        for (const Transcript &t : ready)
            m_db.run("UPDATE transcripts SET summary_status = 'done', summary_text = ?, summary_model = ?, "
                     "summary_generated_at = ? WHERE id = ?",
                     summaryMarkdown(t), u"kalvoro-devserver"_s, now(), t.id);
        transaction.commit();
    }
}

} // namespace kalvoro::devserver
