/*
 * Checks how JSON bodies become the client's records and how records are written back. Two
 * complete sample bodies, a user and a transcript, are the common ground: some tests decode them
 * as they stand, others change single members of a parsed copy, and the last one encodes the
 * decoded values again. Together they fix which members may be missing, that a fault in a sample
 * body raises DecodingError for the whole body, and the exact text that goes out. The tests share
 * only constant data and need no server, so their order does not matter.
 */
#include "server/WireRecords.h"

#include <functional>

#include <gtest/gtest.h>

using namespace kalvoro;
using json::DecodingError;

namespace {

// Builds the expected instants. QDateTime compares points in time, so a value read with another
// offset equals its UTC counterpart.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// The telegram_id is the largest signed 64-bit number. A double cannot hold it and would round it
// up to 9223372036854775808, so it survives only when read as an integer. The member "extra"
// belongs to no record and must be ignored.
const QByteArray fullUser = R"({
  "id": "u1", "telegram_id": 9223372036854775807, "username": "anna", "display_name": "Анна",
  "status": "approved", "is_admin": false, "extra": {"ignored": [1, 2]},
  "quota": {"limit_seconds": 36000, "used_seconds": 120, "period_start": "2025-03-01T00:00:00Z"},
  "plan": {"id": "pm", "title": "PM", "description": "Для менеджеров"}
})";

// The dates are varied on purpose: one has six digits of fraction, one an offset of three hours,
// one neither.
const QByteArray transcriptBody = R"({
  "id": "t1", "title": "Дейлик", "status": "done", "started_at": "2025-03-14T09:05:07.123456Z",
  "duration_seconds": 61.5, "language": "ru", "created_at": "2025-03-14T10:00:00+03:00",
  "client_recording_id": "2025-03-14T09-05-07Z-3f9a1c",
  "speakers": [{"id": "s1", "label": "Я", "is_me": true}, {"id": "s2", "label": "Спикер 2", "is_me": false}],
  "segments": [{"speaker_id": "s1", "start": 0, "end": 2.5, "text": "Привет", "confidence": 0.9}],
  "summary": {"status": "done", "text_md": "# Итоги", "model": "m", "generated_at": "2025-03-14T10:01:00Z"}
})";

TEST(WireRecords, UserDecodesEveryMember)
{
    const User u = json::decode<User>(fullUser);
    EXPECT_EQ(u.id, u"u1");
    EXPECT_EQ(u.telegramId, std::numeric_limits<qint64>::max());
    EXPECT_EQ(u.username, QStringLiteral("anna"));
    EXPECT_EQ(u.displayName, u"Анна");
    EXPECT_EQ(u.status, UserStatus::approved);
    EXPECT_EQ(u.quota.limitSeconds, 36000);
    EXPECT_EQ(u.quota.periodStart, utc(2025, 3, 1, 0, 0, 0));
    ASSERT_TRUE(u.plan);
    EXPECT_EQ(u.plan->id, Plan::IdPayload::pm);
}

TEST(WireRecords, OptionalMembersReadMissingAndNullAsAbsent)
{
    // Parsed once and then edited step by step: the plan is first removed and later set to null,
    // while the username is null throughout. Both forms must read as an empty optional.
    QJsonObject o = json::parseObject(fullUser);
    o.remove(QStringLiteral("plan"));
    o.insert(QStringLiteral("username"), QJsonValue::Null);
    EXPECT_FALSE(json::decodeObject<User>(o).plan);
    EXPECT_FALSE(json::decodeObject<User>(o).username);
    o.insert(QStringLiteral("plan"), QJsonValue::Null);
    EXPECT_FALSE(json::decodeObject<User>(o).plan);

    // The cursor is missing in the first body and null in the second, with the same result
    // expected. An empty list of items is valid.
    for (const QByteArray &body :
         {QByteArray(R"({"items": []})"), QByteArray(R"({"items": [], "next_cursor": null})")}) {
        const TranscriptList list = json::decode<TranscriptList>(body);
        EXPECT_TRUE(list.items.isEmpty());
        EXPECT_FALSE(list.nextCursor);
    }
    EXPECT_EQ(json::decode<TranscriptList>(R"({"items": [], "next_cursor": "c2"})").nextCursor, QStringLiteral("c2"));

    // Holds just the members that a transcript cannot do without. The arrays and the summary have
    // to be present, even if empty or with the status "none".
    const Transcript t = json::decode<Transcript>(R"({"id": "t", "title": "", "status": "queued",
        "started_at": "2025-03-14T09:05:07Z", "created_at": "2025-03-14T09:05:07Z", "client_recording_id": "r",
        "speakers": [], "segments": [], "summary": {"status": "none"}})");
    EXPECT_TRUE(t.speakers.isEmpty() && t.segments.isEmpty());
    EXPECT_FALSE(t.durationSeconds || t.language || t.error || t.summary.textMd);
}

TEST(WireRecords, TranscriptDecodesNestedRecordsAndLenientDates)
{
    const Transcript t = json::decode<Transcript>(transcriptBody);
    EXPECT_EQ(t.status, TranscriptStatus::done);
    // Of .123456 seconds only 123 milliseconds remain, as QDateTime holds no finer unit.
    EXPECT_EQ(t.startedAt, utc(2025, 3, 14, 9, 5, 7, 123));
    // 10:00 at +03:00 is 07:00 in UTC.
    EXPECT_EQ(t.createdAt, utc(2025, 3, 14, 7, 0, 0));
    ASSERT_EQ(t.speakers.size(), 2);
    EXPECT_TRUE(t.speakers[0].isMe);
    ASSERT_EQ(t.segments.size(), 1);
    EXPECT_EQ(t.segments[0].end, 2.5);
    EXPECT_EQ(t.summary.status, SummaryStatus::done);
    EXPECT_EQ(t.summary.generatedAt, utc(2025, 3, 14, 10, 1, 0));
}

// Each row edits a valid body; every edit must make the whole body fail.
TEST(WireRecords, AnyFaultyMemberFailsTheWholeBody)
{
    using Edit = std::function<void(QJsonObject &)>;
    // The lambdas keep only the pointer to the key, which is fine for the string literals used in
    // the tables. A key built at run time would have to outlive the edit.
    auto set = [](const char *key, QJsonValue v) {
        return Edit([key, v](QJsonObject &o) { o.insert(QLatin1StringView(key), v); });
    };
    auto drop = [](const char *key) { return Edit([key](QJsonObject &o) { o.remove(QLatin1StringView(key)); }); };
    auto nested = [](const char *key, Edit edit) {
        return Edit([key, edit](QJsonObject &o) {
            // toObject() returns a copy, so the edited inner object has to be inserted again;
            // without that the body would stay valid and the row would fail.
            QJsonObject inner = o.value(QLatin1StringView(key)).toObject();
            edit(inner);
            o.insert(QLatin1StringView(key), inner);
        });
    };
    const struct
    {
        // Each row breaks one rule and leaves the rest valid, so the fault can be named if nothing
        // is thrown. Two rows probe the number itself: 1.5 is not whole, and 1e19 is whole but
        // above the 64-bit limit of about 9.22e18.
        const char *what;
        Edit edit;
    } userRows[] = {
        {"missing display_name", drop("display_name")},
        {"null id", set("id", QJsonValue::Null)},
        {"status outside its set", set("status", QStringLiteral("banned"))},
        {"status with other case", set("status", QStringLiteral("Approved"))},
        {"plan id outside its set", nested("plan", set("id", QStringLiteral("enterprise")))},
        {"telegram_id as string", set("telegram_id", QStringLiteral("42"))},
        {"telegram_id with fraction", set("telegram_id", 1.5)},
        {"telegram_id beyond 64 bits", set("telegram_id", 1e19)},
        {"is_admin as number", set("is_admin", 0)},
        {"quota as array", set("quota", QJsonArray())},
        {"quota date as number", nested("quota", set("period_start", 1741943107))},
        {"quota date without zone", nested("quota", set("period_start", QStringLiteral("2025-03-01T00:00:00")))},
        {"username of wrong type", set("username", true)},
        {"plan missing title", nested("plan", drop("title"))},
    };
    for (const auto &row : userRows) {
        // Parsed anew for each row, so that the fault of one row cannot hide a missing check in
        // the next.
        QJsonObject o = json::parseObject(fullUser);
        row.edit(o);
        EXPECT_THROW(json::decodeObject<User>(o), DecodingError) << row.what;
    }

    const struct
    {
        // These rows reach deeper: into elements of arrays and into the summary. The date with a
        // space differs from a valid one only by the missing "T", so the leniency shown for
        // fractions and offsets does not extend to the separator.
        const char *what;
        Edit edit;
    } transcriptRows[] = {
        {"missing summary", drop("summary")},
        {"summary status outside its set", nested("summary", set("status", QStringLiteral("ready")))},
        {"speakers not an array", set("speakers", QJsonObject())},
        {"a speaker missing is_me",
         set("speakers", QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("s")},
                                                {QStringLiteral("label"), QStringLiteral("l")}}})},
        {"segments holding a number", set("segments", QJsonArray{1})},
        {"started_at with a space", set("started_at", QStringLiteral("2025-03-14 09:05:07Z"))},
        {"duration_seconds as string", set("duration_seconds", QStringLiteral("61"))},
        {"generated_at bad", nested("summary", set("generated_at", QStringLiteral("yesterday")))},
    };
    for (const auto &row : transcriptRows) {
        QJsonObject o = json::parseObject(transcriptBody);
        row.edit(o);
        EXPECT_THROW(json::decodeObject<Transcript>(o), DecodingError) << row.what;
    }

    // A faulty element fails the entire list and is not skipped. The next line shows that items is
    // required, although the cursor beside it is optional.
    EXPECT_THROW(json::decode<TranscriptList>(R"({"items": [{"id": "x"}]})"), DecodingError);
    EXPECT_THROW(json::decode<TranscriptList>(R"({"next_cursor": "c"})"), DecodingError);
    EXPECT_THROW(json::decode<AuthPollResponse>(R"({"state": "pending"})"), DecodingError);
    EXPECT_THROW(json::decode<Keyterms>(R"({"terms": ["a", 1]})"), DecodingError);
    // Bodies that are not exactly one JSON object: empty, an array, null, cut short, and a valid
    // object followed by more text.
    for (const QByteArray &body : {QByteArray(""), QByteArray("[]"), QByteArray("null"), QByteArray("{"),
                                   QByteArray("{\"status\":\"ok\",\"version\":\"1\"} trailing")})
        EXPECT_THROW(json::decode<Health>(body), DecodingError) << body.constData();
}

TEST(WireRecords, DateFailureNamesTheText)
{
    try {
        json::decode<AuthStartResponse>(R"({"login_token": "l", "bot_url": "https://t.me/b", "expires_at": "soon"})");
        // Reached only if nothing was thrown, in which case the test must not pass silently.
        FAIL();
    } catch (const DecodingError &e) {
        // The message has to quote the rejected text, here "soon", so that a log shows what the
        // service sent.
        EXPECT_TRUE(e.message().contains(u"bad date soon")) << e.what();
    }
}

TEST(WireRecords, WritesSortedPrettyJsonLeavingAbsentOptionalsOut)
{
    // Absent members are left out and not written as null. A patch with nothing set is therefore
    // an empty object, still on two lines with a final newline.
    EXPECT_EQ(json::encode(TranscriptPatch{}), "{\n}\n");
    EXPECT_EQ(json::encode(TranscriptPatch{QStringLiteral("Новое"), std::nullopt}), "{\n    \"title\": \"Новое\"\n}\n");
    // The title is given first but comes out last: keys are sorted by name at every level,
    // whatever the order of the members in the record.
    const TranscriptPatch both{QStringLiteral("T"), QList<TranscriptPatch::SpeakersPayloadPayload>{
                                                        {QStringLiteral("s2"), QStringLiteral("Олег")}}};
    EXPECT_EQ(json::encode(both), R"({
    "speakers": [
        {
            "id": "s2",
            "label": "Олег"
        }
    ],
    "title": "T"
}
)");
    EXPECT_EQ(json::encode(RefreshRequest{QStringLiteral("r")}), "{\n    \"refresh_token\": \"r\"\n}\n");
    EXPECT_EQ(json::encode(AuthPollRequest{QStringLiteral("l")}), "{\n    \"login_token\": \"l\"\n}\n");
    EXPECT_EQ(json::encode(Keyterms{{QStringLiteral("Kalvoro"), QStringLiteral("дейлик")}}),
              "{\n    \"terms\": [\n        \"Kalvoro\",\n        \"дейлик\"\n    ]\n}\n");
}

template <class T>
void expectRoundTrip(const T &value)
{
    // Compares values and not texts, so the sample bodies need not be in the layout that encode()
    // writes. The JSON is printed on failure to show which half went wrong.
    EXPECT_EQ(json::decode<T>(json::encode(value)), value) << json::encode(value).constData();
}

TEST(WireRecords, EveryRecordRoundTrips)
{
    expectRoundTrip(json::decode<User>(fullUser));
    // The microseconds of the sample are already cut when it is decoded here, so the value that
    // makes the round trip can come back equal.
    expectRoundTrip(json::decode<Transcript>(transcriptBody));
    expectRoundTrip(ErrorObject{QStringLiteral("quota_exceeded"), QStringLiteral("Лимит исчерпан")});
    expectRoundTrip(Health{QStringLiteral("ok"), QStringLiteral("1.2.3")});
    // The date carries 6 milliseconds, so it returns equal only if encode() writes the fraction of
    // a second.
    expectRoundTrip(AppRelease{QStringLiteral("1.2"), 12, QStringLiteral("2.36"), QStringLiteral("n"),
                               utc(2025, 1, 2, 3, 4, 5, 6), QStringLiteral("k.zip"), QStringLiteral("ab"), 100,
                               QStringLiteral("sig")});
    expectRoundTrip(AuthStartResponse{QStringLiteral("l"), QStringLiteral("https://t.me/b"), utc(2025, 1, 2, 3, 4, 5)});
    expectRoundTrip(AuthPollResponse{AuthPollResponse::StatePayload::confirmed,
                                     TokenPair{QStringLiteral("a"), QStringLiteral("r"), utc(2025, 1, 2, 3, 4, 5)}});
    expectRoundTrip(TranscriptList{{json::decode<TranscriptListItem>(R"({"id": "i", "title": "t", "status": "failed",
        "started_at": "2025-03-14T09:05:07Z", "created_at": "2025-03-14T09:05:07Z", "client_recording_id": "r",
        "summary_status": "none"})")},
                                   QStringLiteral("next")});
}

} // namespace
