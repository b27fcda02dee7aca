/*
 * Tests decoders by a round trip: whatever decodes must encode to something that decodes to an
 * equal value. checkDecoders tries the input as date text first, then parses it once as a JSON
 * object and offers that to each record type. An empty string means no complaint, and the first
 * complaint wins. LLVMFuzzerTestOneInput is the entry point libFuzzer calls for each input, and it
 * turns a complaint into an abort.
 */
#include "fuzz/DecoderFuzz.h"

#include "library/Recording.h"
#include "server/WireRecords.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kalvoro::fuzz {
namespace {

// The two try blocks treat the same exception differently. In the first it means the input was
// rejected, which is fine; in the second it means our own output cannot be read, which is a
// failure. One shared block would hide the second case.
template <json::Record T>
QString checkRecord(const char *name, const QJsonObject &object)
{
    T value;
    try {
        value = json::decodeObject<T>(object);
    } catch (const json::DecodingError &) {
        return {};
    }
    const QByteArray written = json::encode(value);
    try {
        if (json::decode<T>(written) == value)
            return {};
        return QStringLiteral("%1 changed when written and read back:\n%2")
            .arg(QLatin1StringView(name), QString::fromUtf8(written));
    } catch (const json::DecodingError &e) {
        return QStringLiteral("%1 does not read back (%2):\n%3")
            .arg(QLatin1StringView(name), e.message(), QString::fromUtf8(written));
    }
}

// Compares instants and not texts, because an accepted date may be written back in another form:
// 09:05:07+03:00 and 06:05:07Z on the same day are equal here.
template <class Codec>
QString checkDate(const char *name, const QString &text)
{
    QDateTime instant;
    try {
        instant = Codec::decode(text);
    } catch (const json::DecodingError &) {
        return {};
    }
    // Returning without an exception is a promise of a usable date, so an invalid one is reported
    // before it reaches the encoder.
    if (!instant.isValid())
        return QStringLiteral("%1 read \"%2\" as an invalid date").arg(QLatin1StringView(name), text);
    const QString written = Codec::encode(instant);
    try {
        if (Codec::decode(written) == instant)
            return {};
        return QStringLiteral("%1 read \"%2\" back from \"%3\" as another instant")
            .arg(QLatin1StringView(name), written, text);
    } catch (const json::DecodingError &e) {
        return QStringLiteral("%1 does not read back \"%2\", written for \"%3\" (%4)")
            .arg(QLatin1StringView(name), written, text, e.message());
    }
}

} // namespace

QString checkDecoders(QByteArrayView bytes)
{
    QString failure;
    // Keeps the first complaint, but the argument is evaluated on each call, so later decoders
    // still run on the input after a failure.
    auto check = [&failure](QString result) {
        if (failure.isEmpty())
            failure = std::move(result);
    };

    // Malformed UTF-8 turns into replacement characters here, so the date codecs see valid text
    // while the JSON parser below gets the raw bytes.
    const QString text = QString::fromUtf8(bytes);
    check(checkDate<MetaDateCodec>("MetaDateCodec", text));
    check(checkDate<LenientISO8601DateTranscoder>("LenientISO8601DateTranscoder", text));

    // json::decode<T> is parseObject followed by decodeObject<T>: parsing once and handing
    // the object to every record reads each one exactly as decode<T> would, without parsing
    // the same bytes twenty times. The read-back below goes through decode<T> itself.
    QJsonObject object;
    try {
        object = json::parseObject(bytes);
    } catch (const json::DecodingError &) {
        // Input that is not a JSON object is no failure in itself, but a complaint from the date
        // codecs must still get out.
        return failure;
    }
    check(checkRecord<Recording>("Recording", object));
    check(checkRecord<ErrorObject>("ErrorObject", object));
    check(checkRecord<Health>("Health", object));
    check(checkRecord<AppRelease>("AppRelease", object));
    check(checkRecord<AuthStartResponse>("AuthStartResponse", object));
    check(checkRecord<AuthPollRequest>("AuthPollRequest", object));
    check(checkRecord<AuthPollResponse>("AuthPollResponse", object));
    check(checkRecord<RefreshRequest>("RefreshRequest", object));
    check(checkRecord<TokenPair>("TokenPair", object));
    check(checkRecord<User>("User", object));
    check(checkRecord<Plan>("Plan", object));
    check(checkRecord<Quota>("Quota", object));
    check(checkRecord<Keyterms>("Keyterms", object));
    check(checkRecord<Speaker>("Speaker", object));
    check(checkRecord<Segment>("Segment", object));
    check(checkRecord<Summary>("Summary", object));
    check(checkRecord<TranscriptListItem>("TranscriptListItem", object));
    check(checkRecord<TranscriptList>("TranscriptList", object));
    check(checkRecord<Transcript>("Transcript", object));
    check(checkRecord<TranscriptPatch>("TranscriptPatch", object));
    return failure;
}

} // namespace kalvoro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString failure = kalvoro::fuzz::checkDecoders(QByteArrayView(data, static_cast<qsizetype>(size)));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
        // A crash is how libFuzzer learns that an input is bad and keeps it; the return value does
        // not report a failure.
        std::abort();
    }
    return 0;
}
