/*
 * Defines plain data records and, for each, a compile-time table that ties its members to JSON
 * keys. A record's Schema specialization lists key and member pointer pairs, and an enum's
 * EnumNames specialization lists values with their wire spelling. The struct and its table have to
 * change together, since a member missing from the table still compiles but has no key. Records
 * nest, as Transcript does with Speaker, Segment and Summary, and each nested type brings its own
 * table.
 */
#pragma once

// The JSON records exchanged with the Kalvoro service. Program-side names are
// camelCase, wire keys snake_case; decoding is strict and whole-body (see JsonSchema.h).

#include "LenientISO8601DateTranscoder.h"
#include "json/JsonSchema.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kalvoro {

// The tables pair enumerators with text, so reordering them does not alter the wire spelling. A
// new enumerator needs a new EnumNames entry and a larger array size there.
enum class UserStatus { pending, approved, rejected, blocked };
enum class TranscriptStatus { queued, processing, done, failed };
// Unlike TranscriptStatus this has none, which is also the default wherever a summary status is
// stored.
enum class SummaryStatus { none, queued, processing, done, failed };

// Body of every documented 4xx answer.
struct ErrorObject
{
    QString code;
    QString message;
    // The defaulted comparison covers the members in order, so a member added later takes part
    // without further work.
    bool operator==(const ErrorObject &) const = default;
};

struct Health
{
    QString status;
    QString version;
    bool operator==(const Health &) const = default;
};

struct AppRelease
{
    QString version;
    qint64 build = 0;
    QString minSystemVersion;
    QString notes;
    QDateTime publishedAt;
    QString downloadUrl;
    QString sha256;
    qint64 size = 0;
    // Optional, so a release without a signature stays distinct from one whose signature is empty
    // text.
    std::optional<QString> signature;
    bool operator==(const AppRelease &) const = default;
};

struct AuthStartResponse
{
    QString loginToken;
    QString botUrl;
    QDateTime expiresAt;
    bool operator==(const AuthStartResponse &) const = default;
};

struct AuthPollRequest
{
    QString loginToken;
    bool operator==(const AuthPollRequest &) const = default;
};

struct TokenPair
{
    QString accessToken;
    QString refreshToken;
    // Belongs to the access token alone; the record carries no expiry for the refresh token.
    QDateTime accessExpiresAt;
    bool operator==(const TokenPair &) const = default;
};

struct AuthPollResponse
{
    enum class StatePayload { waiting, confirmed, expired };
    StatePayload state = StatePayload::waiting;
    // Nothing in the struct ties this to state, so a reader must test it even when state is
    // confirmed.
    std::optional<TokenPair> tokens;
    bool operator==(const AuthPollResponse &) const = default;
};

struct RefreshRequest
{
    QString refreshToken;
    bool operator==(const RefreshRequest &) const = default;
};

struct Plan
{
    enum class IdPayload { dev, pm, pizdun };
    IdPayload id = IdPayload::dev;
    QString title;
    QString description;
    bool operator==(const Plan &) const = default;
};

struct Quota
{
    // Both counters are signed, so subtracting them is well behaved past the limit: 600 allowed
    // and 650 used gives -50, not a huge positive number.
    qint64 limitSeconds = 0;
    qint64 usedSeconds = 0;
    QDateTime periodStart;
    bool operator==(const Quota &) const = default;
};

struct User
{
    QString id;
    // Telegram ids can exceed 32 bits, so this must not be narrowed to int.
    qint64 telegramId = 0;
    std::optional<QString> username;
    QString displayName;
    // A default-built User starts with the least rights: pending and not an admin.
    UserStatus status = UserStatus::pending;
    bool isAdmin = false;
    Quota quota;
    std::optional<Plan> plan;
    bool operator==(const User &) const = default;
};

struct Keyterms
{
    // List comparison depends on order, so the same terms in another order make two unequal
    // records.
    QList<QString> terms;
    bool operator==(const Keyterms &) const = default;
};

struct Speaker
{
    QString id;
    QString label;
    bool isMe = false;
    bool operator==(const Speaker &) const = default;
};

struct Segment
{
    // A plain text key: the record does not check that the transcript's speakers contain this id,
    // so a lookup has to handle a miss.
    QString speakerId;
    // Times are doubles and operator== compares them exactly, so a value recomputed with rounding,
    // such as 0.1 + 0.2 against 0.3, makes segments unequal.
    double start = 0;
    double end = 0;
    QString text;
    bool operator==(const Segment &) const = default;
};

struct Summary
{
    SummaryStatus status = SummaryStatus::none;
    std::optional<QString> textMd;
    std::optional<QString> model;
    std::optional<QDateTime> generatedAt;
    std::optional<QString> error;
    bool operator==(const Summary &) const = default;
};

struct TranscriptListItem
{
    QString id;
    QString title;
    TranscriptStatus status = TranscriptStatus::queued;
    QDateTime startedAt;
    // Unset means the length is not given, which differs from a length of 0; test it before doing
    // arithmetic.
    std::optional<double> durationSeconds;
    QDateTime createdAt;
    QString clientRecordingId;
    // A list item carries just the summary's status, while Transcript embeds the whole Summary
    // with text and error. Speakers, segments and language are likewise absent here.
    SummaryStatus summaryStatus = SummaryStatus::none;
    bool operator==(const TranscriptListItem &) const = default;
};

struct TranscriptList
{
    QList<TranscriptListItem> items;
    std::optional<QString> nextCursor;
    bool operator==(const TranscriptList &) const = default;
};

struct Transcript
{
    QString id;
    QString title;
    TranscriptStatus status = TranscriptStatus::queued;
    std::optional<QString> error;
    QDateTime startedAt;
    std::optional<double> durationSeconds;
    std::optional<QString> language;
    QDateTime createdAt;
    QString clientRecordingId;
    QList<Speaker> speakers;
    QList<Segment> segments;
    Summary summary;
    bool operator==(const Transcript &) const = default;
};

// A partial change in which unset and empty are different things: speakers holding an empty list
// is still set, and operator== tells it apart from no speakers at all.
struct TranscriptPatch
{
    // Narrower than Speaker: it has no isMe, so that flag cannot be sent through a patch.
    struct SpeakersPayloadPayload
    {
        QString id;
        QString label;
        bool operator==(const SpeakersPayloadPayload &) const = default;
    };
    std::optional<QString> title;
    std::optional<QList<SpeakersPayloadPayload>> speakers;
    bool operator==(const TranscriptPatch &) const = default;
};

} // namespace kalvoro

namespace kalvoro::json {

template <>
struct EnumNames<UserStatus>
{
    // The size is written by hand. Too small fails to compile, but too large compiles and fills
    // the rest with zero values: 5 with these four entries would add pending paired with a null
    // name.
    static constexpr std::array<std::pair<UserStatus, const char *>, 4> values{{
        {UserStatus::pending, "pending"},
        {UserStatus::approved, "approved"},
        {UserStatus::rejected, "rejected"},
        {UserStatus::blocked, "blocked"},
    }};
};

template <>
struct EnumNames<TranscriptStatus>
{
    static constexpr std::array<std::pair<TranscriptStatus, const char *>, 4> values{{
        {TranscriptStatus::queued, "queued"},
        {TranscriptStatus::processing, "processing"},
        {TranscriptStatus::done, "done"},
        {TranscriptStatus::failed, "failed"},
    }};
};

template <>
struct EnumNames<SummaryStatus>
{
    // Five entries, one more than TranscriptStatus, because of none. The shared spellings are
    // repeated since each enum type needs its own table.
    static constexpr std::array<std::pair<SummaryStatus, const char *>, 5> values{{
        {SummaryStatus::none, "none"},
        {SummaryStatus::queued, "queued"},
        {SummaryStatus::processing, "processing"},
        {SummaryStatus::done, "done"},
        {SummaryStatus::failed, "failed"},
    }};
};

template <>
struct EnumNames<AuthPollResponse::StatePayload>
{
    using S = AuthPollResponse::StatePayload;
    static constexpr std::array<std::pair<S, const char *>, 3> values{{
        {S::waiting, "waiting"},
        {S::confirmed, "confirmed"},
        {S::expired, "expired"},
    }};
};

template <>
struct EnumNames<Plan::IdPayload>
{
    using P = Plan::IdPayload;
    static constexpr std::array<std::pair<P, const char *>, 3> values{{
        {P::dev, "dev"},
        {P::pm, "pm"},
        {P::pizdun, "pizdun"},
    }};
};

// Common base of the schemas, giving them one date transcoder. Changing the alias affects all the
// records, while a single schema can differ by declaring its own Dates, which hides this one.
struct WireSchema
{
    using Dates = LenientISO8601DateTranscoder;
};

template <>
struct Schema<ErrorObject> : WireSchema
{
    // The member pointer is checked by the compiler, the key is not: renaming the member breaks
    // the build, whereas a mistyped key compiles and changes the wire format.
    static constexpr auto fields = std::tuple{
        field("code", &ErrorObject::code),
        field("message", &ErrorObject::message),
    };
};

template <>
struct Schema<Health> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("status", &Health::status),
        field("version", &Health::version),
    };
};

template <>
struct Schema<AppRelease> : WireSchema
{
    using R = AppRelease;
    static constexpr auto fields = std::tuple{
        field("version", &R::version),
        field("build", &R::build),
        field("min_system_version", &R::minSystemVersion),
        field("notes", &R::notes),
        field("published_at", &R::publishedAt),
        field("download_url", &R::downloadUrl),
        field("sha256", &R::sha256),
        field("size", &R::size),
        field("signature", &R::signature),
    };
};

template <>
struct Schema<AuthStartResponse> : WireSchema
{
    using R = AuthStartResponse;
    static constexpr auto fields = std::tuple{
        field("login_token", &R::loginToken),
        field("bot_url", &R::botUrl),
        field("expires_at", &R::expiresAt),
    };
};

template <>
struct Schema<AuthPollRequest> : WireSchema
{
    // With one argument std::tuple deduction would copy a tuple or unpack a pair, so a one-key
    // table relies on field returning some other type.
    static constexpr auto fields = std::tuple{field("login_token", &AuthPollRequest::loginToken)};
};

template <>
struct Schema<AuthPollResponse> : WireSchema
{
    // The state goes through EnumNames and the tokens through Schema<TokenPair>, so both
    // specializations must match this record's member types.
    static constexpr auto fields = std::tuple{
        field("state", &AuthPollResponse::state),
        field("tokens", &AuthPollResponse::tokens),
    };
};

template <>
struct Schema<RefreshRequest> : WireSchema
{
    static constexpr auto fields = std::tuple{field("refresh_token", &RefreshRequest::refreshToken)};
};

template <>
struct Schema<TokenPair> : WireSchema
{
    using R = TokenPair;
    static constexpr auto fields = std::tuple{
        field("access_token", &R::accessToken),
        field("refresh_token", &R::refreshToken),
        field("access_expires_at", &R::accessExpiresAt),
    };
};

template <>
struct Schema<Plan> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("id", &Plan::id),
        field("title", &Plan::title),
        field("description", &Plan::description),
    };
};

template <>
struct Schema<Quota> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("limit_seconds", &Quota::limitSeconds),
        field("used_seconds", &Quota::usedSeconds),
        field("period_start", &Quota::periodStart),
    };
};

template <>
struct Schema<User> : WireSchema
{
    using R = User;
    // Keys and members differ only in case style, as in telegram_id and telegramId, but the
    // pairing is by this table; nothing derives one from the other.
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("telegram_id", &R::telegramId),
        field("username", &R::username),
        field("display_name", &R::displayName),
        field("status", &R::status),
        field("is_admin", &R::isAdmin),
        field("quota", &R::quota),
        field("plan", &R::plan),
    };
};

template <>
struct Schema<Keyterms> : WireSchema
{
    static constexpr auto fields = std::tuple{field("terms", &Keyterms::terms)};
};

template <>
struct Schema<Speaker> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("id", &Speaker::id),
        field("label", &Speaker::label),
        field("is_me", &Speaker::isMe),
    };
};

template <>
struct Schema<Segment> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("speaker_id", &Segment::speakerId),
        field("start", &Segment::start),
        field("end", &Segment::end),
        field("text", &Segment::text),
    };
};

template <>
struct Schema<Summary> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("status", &Summary::status), field("text_md", &Summary::textMd),
        field("model", &Summary::model),   field("generated_at", &Summary::generatedAt),
        field("error", &Summary::error),
    };
};

template <>
struct Schema<TranscriptListItem> : WireSchema
{
    using R = TranscriptListItem;
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("title", &R::title),
        field("status", &R::status),
        field("started_at", &R::startedAt),
        field("duration_seconds", &R::durationSeconds),
        field("created_at", &R::createdAt),
        field("client_recording_id", &R::clientRecordingId),
        field("summary_status", &R::summaryStatus),
    };
};

template <>
struct Schema<TranscriptList> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("items", &TranscriptList::items),
        field("next_cursor", &TranscriptList::nextCursor),
    };
};

template <>
struct Schema<Transcript> : WireSchema
{
    using R = Transcript;
    // Shares most keys with the list item's table, but the two are independent: a key renamed on
    // the wire has to be changed in both.
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("title", &R::title),
        field("status", &R::status),
        field("error", &R::error),
        field("started_at", &R::startedAt),
        field("duration_seconds", &R::durationSeconds),
        field("language", &R::language),
        field("created_at", &R::createdAt),
        field("client_recording_id", &R::clientRecordingId),
        field("speakers", &R::speakers),
        field("segments", &R::segments),
        field("summary", &R::summary),
    };
};

template <>
struct Schema<TranscriptPatch::SpeakersPayloadPayload> : WireSchema
{
    using R = TranscriptPatch::SpeakersPayloadPayload;
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("label", &R::label),
    };
};

template <>
struct Schema<TranscriptPatch> : WireSchema
{
    static constexpr auto fields = std::tuple{
        field("title", &TranscriptPatch::title),
        field("speakers", &TranscriptPatch::speakers),
    };
};

} // namespace kalvoro::json
