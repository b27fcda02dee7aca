/*
 * Runs checkDecoders over damaged copies of the seed files inside an ordinary test suite, with no
 * fuzzing engine. One test first proves that the listed seeds still decode. The other lets Mutator
 * pick a seed, apply one to three edits and hand the result to the check, many thousands of times.
 * To edit values in place, Mutator relies on valueStarts to find where values begin and on spanAt
 * to find where one ends. The random generator has a fixed seed, so a run can be repeated.
 */
#include "fuzz/DecoderFuzz.h"

#include "library/Recording.h"
#include "server/WireRecords.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace kalvoro;

namespace {

// The suite also runs under AddressSanitizer + UBSan, which is many times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kMutatedInputs = 20'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through the macro above. The call sits
// in a nested #if because a compiler without __has_feature could not parse it in the #elif line.
constexpr int kMutatedInputs = 20'000;
#else
constexpr int kMutatedInputs = 100'000;
#endif
#else
constexpr int kMutatedInputs = 100'000;
#endif

// The directory comes from a macro that the build must define. A file that cannot be opened gives
// empty bytes, which the corpus test turns into a failure naming the file.
QByteArray readSeed(const QString &name)
{
    QFile f(QStringLiteral(KALVORO_FUZZ_CORPUS) + u'/' + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QByteArray> readCorpus()
{
    QList<QByteArray> seeds;
    const QDir dir(QStringLiteral(KALVORO_FUZZ_CORPUS));
    // Sorted by name, so that the same random draws pick the same seeds whatever order the file
    // system lists them in.
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name))
        seeds.append(readSeed(name));
    return seeds;
}

// Shares its signature with readsAsDate, so the seed table can hold either as a plain function
// pointer. Exceptions other than DecodingError pass through and fail the test.
template <json::Record T>
bool decodesAs(const QByteArray &bytes)
{
    try {
        json::decode<T>(bytes);
        return true;
    } catch (const json::DecodingError &) {
        return false;
    }
}

template <class Codec>
bool readsAsDate(const QByteArray &bytes)
{
    try {
        Codec::decode(QString::fromUtf8(bytes));
        return true;
    } catch (const json::DecodingError &) {
        return false;
    }
}

// A seed that no longer decodes would leave the mutations exploring nothing but errors.
TEST(DecoderCorpus, EverySeedIsAValidBody)
{
    const struct
    {
        const char *file;
        bool (*decodes)(const QByteArray &);
    } seeds[] = {
        {"meta.json", decodesAs<Recording>},
        {"meta-fresh.json", decodesAs<Recording>},
        {"user.json", decodesAs<User>},
        {"transcript.json", decodesAs<Transcript>},
        {"transcript-list.json", decodesAs<TranscriptList>},
        {"auth-poll.json", decodesAs<AuthPollResponse>},
        {"app-release.json", decodesAs<AppRelease>},
        {"patch.json", decodesAs<TranscriptPatch>},
        {"error.json", decodesAs<ErrorObject>},
        {"keyterms.json", decodesAs<Keyterms>},
        {"date-whole.txt", readsAsDate<MetaDateCodec>},
        {"date-fraction.txt", readsAsDate<LenientISO8601DateTranscoder>},
        {"date-offset.txt", readsAsDate<LenientISO8601DateTranscoder>},
    };
    for (const auto &seed : seeds) {
        const QByteArray bytes = readSeed(QString::fromLatin1(seed.file));
        // Stops at a missing or empty seed, which would otherwise look like a decoding failure.
        ASSERT_FALSE(bytes.isEmpty()) << seed.file;
        EXPECT_TRUE(seed.decodes(bytes)) << seed.file;
        EXPECT_EQ(fuzz::checkDecoders(bytes), QString()) << seed.file;
    }
}

// Tokens a hostile or broken service might put where a value belongs.
const std::array<QByteArray, 52> kTokens{"null",
                                         "true",
                                         "false",
                                         "0",
                                         "-0",
                                         "-0.0",
                                         "1.5",
                                         "1e999",
                                         "-1e999",
                                         "1e-999",
                                         "4.9e-324",
                                         "1.7976931348623157e308",
                                         "9223372036854775807",
                                         "9223372036854775808",
                                         "-9223372036854775808",
                                         "-9223372036854775809",
                                         "18446744073709551616",
                                         "1e18",
                                         "9007199254740993",
                                         "123456789012345678901234567890",
                                         "0x10",
                                         "01",
                                         ".5",
                                         "+1",
                                         "NaN",
                                         "Infinity",
                                         "\"x\"",
                                         "\"\"",
                                         "\"\\u0000\"",
                                         "\"\\ud800\"",
                                         "\"\\udc00\\ud800\"",
                                         "\"\\ud83d\\ude00\"",
                                         "\"\xf0\x9f\x98\x80\"",
                                         "\"\\u202e\xd0\x96\"",
                                         "\"e\xcc\x81\"",
                                         "\"\xef\xbb\xbf\"",
                                         "\"\xc0\xaf\"",
                                         "\"\xed\xa0\x80\"",
                                         "\"\xf4\x90\x80\x80\"",
                                         "\"\\uFFFF\"",
                                         "\"done\"",
                                         "\"pizdun\"",
                                         "[",
                                         "{",
                                         "]",
                                         "}",
                                         "[]",
                                         "{}",
                                         "[null]",
                                         "{\"\":null}",
                                         ",",
                                         "\"\\"};

// Dates at the edges of the format, with odd fractions and zones.
const std::array<QByteArray, 30> kDates{"2025-03-14T09:05:07Z",
                                        "2025-03-14T09:05:07.1Z",
                                        "2025-03-14T09:05:07.123456789012345678Z",
                                        "2025-03-14T09:05:07.Z",
                                        "2025-03-14T09:05:07..5Z",
                                        "2025-03-14T09:05:07.1.2.3+03:00",
                                        "2025-03-14T09:05:07.123456",
                                        "2025-03-14T09:05:07,5Z",
                                        "2025-03-14 09:05:07Z",
                                        "2025-03-14t09:05:07z",
                                        "0000-01-01T00:00:00Z",
                                        "0000-01-01T00:00:00.000Z",
                                        "0001-01-01T00:00:00+00:01",
                                        "0001-01-01T00:30:00.5+01:00",
                                        "9999-12-31T23:59:59Z",
                                        "9999-12-31T23:59:59.999-00:01",
                                        "9999-12-31T23:59:59.9999999-23:59",
                                        "1969-12-31T23:59:59.999Z",
                                        "1970-01-01T00:00:00-00:00",
                                        "2024-02-29T23:59:59Z",
                                        "2025-02-29T00:00:00Z",
                                        "2025-03-14T24:00:00Z",
                                        "2025-03-14T09:05:60Z",
                                        "2025-03-14T09:05:07+24:00",
                                        "2025-03-14T09:05:07+0300",
                                        "2025-03-14T09:05:07.\xd9\xa1Z",
                                        "\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x95-03-14T09:05:07Z",
                                        "2025-03-14T09:05:07.5\xe2\x80\x8bZ",
                                        "1600-02-29T12:00:00.000000000000000000000000001+00:00",
                                        "2025-03-14T09:05:07.123+23:59"};

// A half-open byte range: end is one past the last byte, so end - begin is the length and may be
// zero.
struct Span
{
    qsizetype begin;
    qsizetype end;
};

// The scans below read raw bytes: they run for every mutation, in Debug builds too.
qsizetype stringEnd(const char *d, qsizetype n, qsizetype i)
{
    // Starts on the opening quote and returns the index after the closing one, or n if the string
    // never closes. A backslash skips the byte after it: in "a\"b" the quote at index 3 is passed
    // over, the one at 5 closes, and the result is 6.
    for (++i; i < n; ++i) {
        if (d[i] == '\\')
            ++i;
        else if (d[i] == '"')
            return i + 1;
    }
    return n;
}

// Finds the end of the value starting at begin, which must be a valid index, as the first byte is
// read without a check. Strings run to their closing quote, containers to the matching bracket,
// anything else to the next delimiter. A value cut short runs to the end of the input.
Span spanAt(const QByteArray &b, qsizetype begin)
{
    const char *d = b.constData();
    const qsizetype n = b.size();
    qsizetype i = begin;
    if (d[i] == '"')
        return {begin, stringEnd(d, n, i)};
    if (d[i] == '{' || d[i] == '[') {
        // One counter serves both bracket kinds, so in damaged input a } can close a [. Strings
        // are skipped whole, since brackets inside them do not count.
        int depth = 0;
        for (; i < n; ++i) {
            // One less than the string's end, because the loop's own increment moves on to it.
            if (d[i] == '"')
                i = stringEnd(d, n, i) - 1;
            else if (d[i] == '{' || d[i] == '[')
                ++depth;
            else if ((d[i] == '}' || d[i] == ']') && --depth == 0)
                return {begin, i + 1};
        }
        return {begin, n};
    }
    // strchr also finds the terminating zero of its list, so a NUL byte ends the value as well. If
    // begin is itself on a delimiter the span is empty: in {"a":} the start is the closing brace,
    // and a replacement is simply inserted before it.
    while (i < n && std::strchr(",}] \t\r\n", d[i]) == nullptr)
        ++i;
    return {begin, i};
}

// Where each member value and array element begins; the scan tolerates broken JSON, since
// most bodies have been mutated before.
std::vector<qsizetype> valueStarts(const QByteArray &b)
{
    const char *d = b.constData();
    const qsizetype n = b.size();
    std::vector<qsizetype> starts;
    // The brackets still open around the current position. They tell whether a comma leads to an
    // array element, which is a value, or to an object's next key, which is not.
    std::vector<char> open;
    bool expectValue = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = d[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // In {"a":[1,2]} the starts are 5, 6 and 8: the array after the colon, the 1 after the
        // bracket and the 2 after the comma. The outermost value is not recorded, so edits by
        // value stay inside the body.
        if (expectValue)
            starts.push_back(i);
        expectValue = false;
        switch (c) {
        case '"':
            i = stringEnd(d, n, i) - 1;
            break;
        case '{':
        case '[':
            open.push_back(c);
            expectValue = c == '[';
            break;
        case '}':
        case ']':
            // Damaged input may close more than it opened.
            if (!open.empty())
                open.pop_back();
            break;
        case ':':
            expectValue = true;
            break;
        case ',':
            expectValue = !open.empty() && open.back() == '[';
            break;
        default:
            break;
        }
    }
    return starts;
}

// Deterministic mutations of the seeds: byte-level damage plus edits that keep the JSON
// well-formed, so that the record decoders (not only the parser) see hostile values.
class Mutator
{
public:
    explicit Mutator(QList<QByteArray> seeds) : m_seeds(std::move(seeds)) {}

    QByteArray next()
    {
        // Works on a copy, so the seeds stay intact and damage does not build up from one input to
        // the next.
        QByteArray input = pick(m_seeds);
        const qsizetype rounds = 1 + below(3);
        for (qsizetype r = 0; r < rounds; ++r)
            mutate(input);
        return input;
    }

private:
    // Gives 0 to n - 1. n must be positive, as zero would divide by zero; hence the callers check
    // for emptiness first or pass size + 1.
    qsizetype below(qsizetype n) { return static_cast<qsizetype>(m_random() % static_cast<quint64>(n)); }

    // Serves QList, std::array and std::vector, whose size types differ, hence the casts. The list
    // must not be empty, and the result refers into it.
    template <class List>
    const typename List::value_type &pick(const List &list)
    {
        return list[static_cast<typename List::size_type>(below(static_cast<qsizetype>(list.size())))];
    }

    // Draws one of ten edits with about equal chance. Some may leave the bytes as they were, for
    // example when there is nothing to swap or no digit to change.
    void mutate(QByteArray &b)
    {
        switch (below(10)) {
        case 0:
            // Flips a single bit, which can be enough to change the structure: bit 5 turns { into
            // [.
            if (!b.isEmpty())
                b[below(b.size())] ^= static_cast<char>(1 << below(8));
            break;
        case 1:
            // The + 1 allows the full length as well as zero, so the cut may remove everything or
            // nothing.
            b.truncate(below(b.size() + 1));
            break;
        case 2:
            b.insert(below(b.size() + 1), pick(kTokens));
            break;
        case 3:
            replaceValue(b, pick(kTokens));
            break;
        case 4:
            // The quotes make the date a JSON string, so it gets past the parser to the fields
            // that read dates.
            replaceValue(b, '"' + pick(kDates) + '"');
            break;
        case 5:
            swapValues(b);
            break;
        case 6:
            replaceValue(b, deepNesting());
            break;
        case 7:
            changeDigit(b);
            break;
        case 8:
            spliceFrom(b, pick(m_seeds));
            break;
        default:
            // Longer bodies get a number of 1, 2, 4 and so on up to 4096 sevens in place of a
            // value, since below(13) gives a shift of 0 to 12.
            if (b.size() < 64) // a bare date seed: give the date decoders a whole new text
                b = pick(kDates);
            else
                replaceValue(b, QByteArray(static_cast<qsizetype>(1) << below(13), '7'));
            break;
        }
    }

    void replaceValue(QByteArray &b, const QByteArray &with)
    {
        const std::vector<qsizetype> starts = valueStarts(b);
        // Input such as {} has no value to replace, so the new bytes go in at a random offset,
        // both ends included.
        if (starts.empty()) {
            b.insert(below(b.size() + 1), with);
            return;
        }
        const Span s = spanAt(b, pick(starts));
        b.replace(s.begin, s.end - s.begin, with);
    }

    void swapValues(QByteArray &b)
    {
        const std::vector<qsizetype> starts = valueStarts(b);
        if (starts.size() < 2)
            return;
        // Both draws may give the same start; the overlap test below then leaves the bytes
        // unchanged.
        Span first = spanAt(b, pick(starts)), second = spanAt(b, pick(starts));
        if (first.begin > second.begin)
            std::swap(first, second);
        // In {"a":[1,2]} the array spans 5 to 10 and its first element 6 to 7. Since 10 > 6 they
        // overlap, and swapping them would cut into the wrong bytes.
        if (first.end > second.begin)
            return; // one holds the other
        const QByteArray a = b.mid(first.begin, first.end - first.begin);
        const QByteArray c = b.mid(second.begin, second.end - second.begin);
        // In [1,"xy"] the spans are 1 to 2 and 3 to 7. Replacing the later one gives [1,1], then
        // the earlier one gives ["xy",1]. In the other order the longer text would shift the
        // second span.
        b.replace(second.begin, c.size(), a); // the later one first keeps the earlier offsets
        b.replace(first.begin, a.size(), c);
    }

    // Builds well-formed nesting, half the time as arrays and half as objects around a null. Depth
    // 2 gives [[]] or {"a":{"a":null}}. Placed inside a body, it sits deeper still by the levels
    // around it.
    QByteArray deepNesting()
    {
        static constexpr std::array<qsizetype, 4> depths{2, 64, 1024, 1025};
        const qsizetype depth = depths[static_cast<std::size_t>(below(4))];
        if (below(2) == 0)
            return QByteArray(depth, '[') + QByteArray(depth, ']');
        return QByteArray("{\"a\":").repeated(depth) + "null" + QByteArray(depth, '}');
    }

    void changeDigit(QByteArray &b)
    {
        if (b.isEmpty())
            return;
        // Searches from a random offset and wraps round, so a digit is found if there is one: in
        // {"a":1} a start at 6 goes on to 0 and reaches the 1 at index 5. The length never
        // changes, and the new digit may equal the old.
        const qsizetype start = below(b.size());
        for (qsizetype k = 0; k < b.size(); ++k) {
            const qsizetype i = (start + k) % b.size();
            if (b[i] >= '0' && b[i] <= '9') {
                b[i] = static_cast<char>('0' + below(10));
                return;
            }
        }
    }

    // Moves a value from one seed into another body. The seeds hold different record types, so a
    // value that is fine in itself can land in a field of another type. A donor without inner
    // values changes nothing.
    void spliceFrom(QByteArray &b, const QByteArray &donor)
    {
        const std::vector<qsizetype> starts = valueStarts(donor);
        if (!starts.empty()) {
            const Span s = spanAt(donor, pick(starts));
            replaceValue(b, donor.mid(s.begin, s.end - s.begin));
        }
    }

    QList<QByteArray> m_seeds;
    // The fixed seed gives the same sequence of inputs on each run of the same build and corpus,
    // so the index in a failure message leads back to the same input.
    std::mt19937_64 m_random{20250314};
};

TEST(DecoderRandom, MutatedBodiesNeverCrashAndWhatDecodesReadsBackEqual)
{
    const QList<QByteArray> seeds = readCorpus();
    // Must stop the test here: with no seeds, the first pick would take a remainder by zero.
    ASSERT_FALSE(seeds.isEmpty()) << KALVORO_FUZZ_CORPUS;
    Mutator mutator(seeds);
    for (int i = 0; i < kMutatedInputs; ++i) {
        const QByteArray input = mutator.next();
        const QString failure = fuzz::checkDecoders(input);
        // Stops at the first failure. The input is printed as base64 because mutated bytes may
        // hold NULs or broken UTF-8, which a plain message would lose.
        if (!failure.isEmpty()) {
            FAIL() << "input " << i << ", base64 " << input.toBase64().constData() << ":\n" << failure.toStdString();
        }
    }
    // Reached only when no input failed, since FAIL returns from the test.
    std::printf("[          ] %d mutated inputs decoded, each as every record and both date codecs\n", kMutatedInputs);
}

} // namespace
