/*
 * Pins down how an offered update is described and judged: version ordering, decoding the
 * manifest, resolving the download address, the system requirement and building an updater from an
 * app folder. Several tests walk a table and name the current row in a scoped trace, so a failure
 * points to its input. The bundle tests write a real Info.json into a temporary folder and open it
 * through AppBundle, while the decoding tests take their bodies mostly from manifestJSON. Rules
 * that depend on a single manifest field are checked on a default manifest with just that field
 * set, without decoding.
 */
#include "UpdateTestSupport.h"

#include "update/AppBundle.h"
#include "update/AppVersion.h"
#include "update/UpdateManifest.h"
#include "update/Updater.h"

#include "json/JsonSchema.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kalvoro {
namespace {

using test::writeFile;

TEST(AppVersionTest, Ordering)
{
    struct Case
    {
        AppVersion older;
        AppVersion newer;
    };
    // Components compare as numbers, so 1.9 comes before 1.10 although it sorts after it as text.
    // The build decides only between equal versions: 1.4.0 (57) is older than 1.4 (60), yet 1.4.2
    // (99) is older than 1.5 (1).
    const Case cases[] = {
        {{u"1.9"_s, 1}, {u"1.10"_s, 1}},  {{u"1.4.0"_s, 57}, {u"1.4"_s, 60}}, {{u"1.4.2"_s, 99}, {u"1.5"_s, 1}},
        {{u"0.9.9.9"_s, 9}, {u"1"_s, 0}}, {{u""_s, 5}, {u"0.0.1"_s, 0}},      {{u"2.0-beta"_s, 3}, {u"2.0.1"_s, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.older.description() + u" < "_s + c.newer.description()).toStdString());
        // Both directions and inequality are checked because a pair that compared as equal would
        // mean the newer build is never seen as newer.
        EXPECT_LT(c.older, c.newer);
        EXPECT_GT(c.newer, c.older);
        EXPECT_NE(c.older, c.newer);
    }
}

TEST(AppVersionTest, EqualityIgnoresHowTheVersionIsWritten)
{
    EXPECT_EQ((AppVersion{u"1.4.0"_s, 57}), (AppVersion{u"1.4"_s, 57}));
    // A component that is not a whole number counts as 0, so 1.3a reads as {1, 0} and equals 1.0;
    // it does not become 1.3.
    EXPECT_EQ((AppVersion{u"1.3a"_s, 1}), (AppVersion{u"1.0"_s, 1}));
    // Empty components between or after dots are skipped, not read as zeros: 1..4. gives {1, 4},
    // where a zero in the gap would give {1, 0, 4}.
    EXPECT_EQ((AppVersion{u"1..4."_s, 2}), (AppVersion{u"1.4"_s, 2}));
    EXPECT_LE((AppVersion{u"1.4"_s, 57}), (AppVersion{u"1.4.0"_s, 57}));
    EXPECT_GE((AppVersion{u"1.4"_s, 57}), (AppVersion{u"1.4.0"_s, 57}));
}

TEST(AppVersionTest, ComponentsAndDescription)
{
    EXPECT_EQ(AppVersion::components(u"1.4.2"), (QList<qint64>{1, 4, 2}));
    EXPECT_EQ(AppVersion::components(u"2.0-beta"), (QList<qint64>{2, 0}));
    EXPECT_EQ(AppVersion::components(u""), QList<qint64>{});
    EXPECT_EQ(AppVersion::components(u"1.3a"), (QList<qint64>{1, 0}));
    // A sign belongs to the number, so +3 reads as 3 and -2 stays negative, while the leading,
    // doubled and trailing dots add nothing.
    EXPECT_EQ(AppVersion::components(u".7..+3.-2."), (QList<qint64>{7, 3, -2}));
    // The second component does not fit in a qint64. It falls back to 0 like other unreadable text
    // and is not clamped to the largest value.
    EXPECT_EQ(AppVersion::components(u"1.99999999999999999999"), (QList<qint64>{1, 0}));
    EXPECT_EQ((AppVersion{u"1.4.2"_s, 57}).description(), u"1.4.2 (57)"_s);
}

TEST(AppVersionTest, ReadsTheBundleDictionary)
{
    struct Case
    {
        const char *name;
        QJsonObject info;
        std::optional<AppVersion> expected;
    };
    // Both entries must be JSON strings, and the whole build text must be an integer. "+57" gives
    // 57, but "57b", " 57" and the JSON number 57 are refused, unlike the lenient components of
    // the version text.
    const Case cases[] = {
        {"plain",
         {{u"CFBundleShortVersionString"_s, u"1.4.2"_s}, {u"CFBundleVersion"_s, u"57"_s}},
         AppVersion{u"1.4.2"_s, 57}},
        {"signed build",
         {{u"CFBundleShortVersionString"_s, u"1.4"_s}, {u"CFBundleVersion"_s, u"+57"_s}},
         AppVersion{u"1.4"_s, 57}},
        {"build with letters",
         {{u"CFBundleShortVersionString"_s, u"1.4"_s}, {u"CFBundleVersion"_s, u"57b"_s}},
         std::nullopt},
        {"build with a space",
         {{u"CFBundleShortVersionString"_s, u"1.4"_s}, {u"CFBundleVersion"_s, u" 57"_s}},
         std::nullopt},
        {"empty build", {{u"CFBundleShortVersionString"_s, u"1.4"_s}, {u"CFBundleVersion"_s, u""_s}}, std::nullopt},
        {"numeric build", {{u"CFBundleShortVersionString"_s, u"1.4"_s}, {u"CFBundleVersion"_s, 57}}, std::nullopt},
        {"no version", {{u"CFBundleVersion"_s, u"57"_s}}, std::nullopt},
        {"numeric version", {{u"CFBundleShortVersionString"_s, 1.4}, {u"CFBundleVersion"_s, u"57"_s}}, std::nullopt},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.path() + u"/Kalvoro.app"_s;
        writeFile(path + u"/Contents/Info.json"_s, QJsonDocument(c.info).toJson());
        // The rows share one path, so the bundle is opened again after each write. Opening has to
        // succeed even for the bad rows, since the refusal is expected from AppVersion::bundle.
        const auto bundle = AppBundle::open(path);
        ASSERT_TRUE(bundle);
        const auto version = AppVersion::bundle(*bundle);
        EXPECT_EQ(version.has_value(), c.expected.has_value());
        // The check above does not stop the test when it fails, so this guard keeps an empty
        // optional from being dereferenced. The fields are compared one by one because operator==
        // would accept 1.4.0 for 1.4.
        if (version && c.expected) {
            EXPECT_EQ(version->version, c.expected->version);
            EXPECT_EQ(version->build, c.expected->build);
        }
    }
}

// Builds a complete, valid manifest and then alters it, so a test states only what differs.
// Changes replace or add keys and removals come last, so a key given in both ends up absent.
// Passing QJsonValue::Null keeps the key with a null value, which is a different case from
// removing it.
QByteArray manifestJSON(const QJsonObject &changes, const QStringList &removed = {})
{
    QJsonObject json{{u"version"_s, u"1.5"_s},
                     {u"build"_s, 60},
                     {u"notes"_s, u"Быстрее."_s},
                     {u"sha256"_s, u"AB12"_s},
                     {u"size"_s, 1234},
                     {u"signature"_s, u"c2ln"_s},
                     {u"min_system_version"_s, u"2.31"_s},
                     {u"published_at"_s, u"2025-03-14T09:05:07Z"_s},
                     {u"download_url"_s, u"Kalvoro-1.5.zip"_s},
                     {u"channel"_s, u"stable"_s}};
    for (auto it = changes.begin(); it != changes.end(); ++it)
        json.insert(it.key(), it.value());
    for (const QString &key : removed)
        json.remove(key);
    return QJsonDocument(json).toJson();
}

TEST(UpdateManifestTest, Decodes)
{
    const UpdateManifest m = UpdateManifest::decode(manifestJSON({}));
    EXPECT_EQ(m.version, u"1.5"_s);
    EXPECT_EQ(m.build, 60);
    EXPECT_EQ(m.notes, u"Быстрее."_s);
    EXPECT_EQ(m.sha256, u"AB12"_s);
    EXPECT_EQ(m.size, 1234);
    EXPECT_EQ(m.signature, u"c2ln"_s);
    EXPECT_EQ(m.minSystemVersion, u"2.31"_s);
    EXPECT_EQ(m.publishedAt, QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC));
    EXPECT_EQ(m.downloadURL, u"Kalvoro-1.5.zip"_s);
    EXPECT_EQ(m.appVersion(), (AppVersion{u"1.5"_s, 60}));
}

TEST(UpdateManifestTest, OptionalsAndDates)
{
    // A missing signature and a null one both decode to nullopt. This leniency is not general:
    // null notes are refused in the next test.
    EXPECT_EQ(UpdateManifest::decode(manifestJSON({}, {u"signature"_s})).signature, std::nullopt);
    EXPECT_EQ(UpdateManifest::decode(manifestJSON({{u"signature"_s, QJsonValue::Null}})).signature, std::nullopt);
    EXPECT_EQ(UpdateManifest::decode(manifestJSON({{u"published_at"_s, u"2025-03-14T09:05:07.250Z"_s}})).publishedAt,
              QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7, 250), Qt::UTC));
}

TEST(UpdateManifestTest, RefusesWhatItCannotRead)
{
    struct Case
    {
        const char *name;
        QByteArray body;
    };
    // The rows built by manifestJSON spoil one field each, so a refusal can be put down to that
    // field. Numbers are not converted: "60" as text is no build and 12.5 is no size.
    const Case cases[] = {
        {"no min_system_version", manifestJSON({}, {u"min_system_version"_s})},
        {"no download_url", manifestJSON({}, {u"download_url"_s})},
        {"null notes", manifestJSON({{u"notes"_s, QJsonValue::Null}})},
        {"build as text", manifestJSON({{u"build"_s, u"60"_s}})},
        {"fractional size", manifestJSON({{u"size"_s, 12.5}})},
        {"unreadable date", manifestJSON({{u"published_at"_s, u"14.03.2025"_s}})},
        {"date as number", manifestJSON({{u"published_at"_s, 1741943107}})},
        {"signature as number", manifestJSON({{u"signature"_s, 5}})},
        {"not an object", "[1, 2]"},
        {"not JSON", "<html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Malformed JSON and a wrong top-level type must raise the same exception type as a bad
        // field; any unrelated type fails the row.
        EXPECT_THROW(UpdateManifest::decode(c.body), json::DecodingError);
    }
}

TEST(UpdateManifestTest, ResolvesTheDownloadAddress)
{
    // The base has no trailing slash, so a relative name replaces "latest": Kalvoro-1.5.zip lands
    // in /v1/app/linux/, and ../ climbs from there to /v1/app/. An address starting with // keeps
    // only the scheme of the base. The loopback exception needs the whole host to match, which is
    // why 127.0.0.1.example.org is refused.
    const QUrl base(u"https://api.kalvoro.app/v1/app/linux/latest"_s);
    const struct
    {
        QString downloadURL;
        std::optional<QString> expected;
    } cases[] = {
        {u"https://cdn.example.org/k/Kalvoro-1.5.zip"_s, u"https://cdn.example.org/k/Kalvoro-1.5.zip"_s},
        {u"/downloads/Kalvoro-1.5.zip"_s, u"https://api.kalvoro.app/downloads/Kalvoro-1.5.zip"_s},
        {u"Kalvoro-1.5.zip"_s, u"https://api.kalvoro.app/v1/app/linux/Kalvoro-1.5.zip"_s},
        {u"../Kalvoro-1.5.zip?x=1"_s, u"https://api.kalvoro.app/v1/app/Kalvoro-1.5.zip?x=1"_s},
        {u"//mirror.example.org/K.zip"_s, u"https://mirror.example.org/K.zip"_s},
        {u"http://[bad"_s, std::nullopt},
        {u""_s, std::nullopt},
        // Over TLS, or unencrypted from this machine only.
        {u"http://cdn.example.org/K.zip"_s, std::nullopt},
        {u"HTTP://127.0.0.1:8080/K.zip"_s, u"http://127.0.0.1:8080/K.zip"_s},
        {u"http://localhost/K.zip"_s, u"http://localhost/K.zip"_s},
        {u"http://[::1]/K.zip"_s, u"http://[::1]/K.zip"_s},
        {u"http://127.0.0.1.example.org/K.zip"_s, std::nullopt},
        {u"file:///tmp/K.zip"_s, std::nullopt},
        {u"ftp://cdn.example.org/K.zip"_s, std::nullopt},
        {u"javascript:alert(1)"_s, std::nullopt},
        {u"https:///K.zip"_s, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.downloadURL.toStdString());
        UpdateManifest m;
        m.downloadURL = c.downloadURL;
        const auto resolved = m.resolvedDownloadURL(base);
        EXPECT_EQ(resolved ? std::optional(resolved->toString()) : std::nullopt, c.expected);
    }
}

// Notes of any length open the prompt at once: whole lines up to the cap, then "…".
TEST(UpdateManifestTest, ShowsTheNotesUpToTheCap)
{
    // The cap counts QString units, that is UTF-16 code units, not visible characters. The
    // ellipsis and its line break come on top, so a shortened text can be two units longer than
    // the cap.
    const qsizetype cap = UpdateManifest::maxShownNotes;
    const QString line = u"• Котик стал быстрее.\n"_s;
    QString lines;
    // Collects as many whole lines as fit under the cap. For doubled notes the cut goes back to
    // the end of the last whole line, whose own line break is dropped before "\n…" is added.
    while (lines.size() + line.size() <= cap)
        lines += line;
    // Without a line break to go back to, the text is cut at the cap itself. An emoji here takes
    // two units, so after cap - 1 letters the cap falls between its halves; the first half must go
    // too, or the text would end in a broken character.
    const struct
    {
        const char *name;
        QString notes;
        QString shown;
    } rows[] = {
        {"short", u"Быстрее."_s, u"Быстрее."_s},
        {"exactly the cap", QString(cap, u'ж'), QString(cap, u'ж')},
        {"many lines", lines + lines, lines.chopped(1) + u"\n…"_s},
        {"one long line", QString(cap * 9, u'ж'), QString(cap, u'ж') + u"\n…"_s},
        {"a pair cut in two", QString(cap - 1, u'ж') + u"😺😺"_s, QString(cap - 1, u'ж') + u"\n…"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        UpdateManifest m;
        m.notes = row.notes;
        EXPECT_EQ(m.shownNotes(), row.shown);
    }
}

TEST(UpdateManifestTest, RunsOnTheSystemItNeeds)
{
    const struct
    {
        const char *minimum;
        SystemVersion system;
        bool runs;
    } cases[] = {
        {"14.4", {14, 4, 0}, true},  {"14.4", {14, 5, 0}, true},  {"14.4", {15, 0, 0}, true},
        {"14.4", {14, 3, 1}, false}, {"14", {14, 0, 0}, true},    {"14", {14, 9, 9}, true},
        {"2.36", {2, 36, 0}, true},  {"2.37", {2, 36, 0}, false}, {"2.36.1.9", {2, 36, 1}, true},
        {"", {0, 0, 0}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.minimum);
        UpdateManifest m;
        m.minSystemVersion = QString::fromLatin1(c.minimum);
        EXPECT_EQ(m.runs(c.system), c.runs);
    }
    // The running glibc, as the updater sees it.
    const SystemVersion glibc = SystemVersion::current();
    // The exact version depends on the machine running the test, so only a lower bound can be
    // checked.
    EXPECT_GE(glibc, (SystemVersion{2, 17, 0}));
}

TEST(UpdaterFromBundleTest, NeedsAVersionedIdentifiedAppFolder)
{
    QTemporaryDir dir;
    const QJsonObject complete{{u"CFBundleIdentifier"_s, u"app.kalvoro.Kalvoro"_s},
                               {u"CFBundleShortVersionString"_s, u"1.0"_s},
                               {u"CFBundleVersion"_s, u"1"_s},
                               {u"KalvoroUpdatePublicKey"_s, u"a2V5"_s}};
    // Dereferences the result of open unchecked, so opening must work for incomplete bundles and
    // for a folder without the .app suffix. The refusals below are then the work of fromBundle.
    const auto make = [&](const QString &name, const QJsonObject &info) {
        writeFile(dir.path() + u'/' + name + u"/Contents/Info.json"_s, QJsonDocument(info).toJson());
        return *AppBundle::open(dir.path() + u'/' + name);
    };
    const QUrl server(u"https://api.kalvoro.app/v1"_s);

    const auto updater = Updater::fromBundle(nullptr, server, make(u"Kalvoro.app"_s, complete));
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->current(), (AppVersion{u"1.0"_s, 1}));
    EXPECT_EQ(updater->bundleID(), u"app.kalvoro.Kalvoro"_s);
    EXPECT_EQ(updater->bundlePath(), dir.path() + u"/Kalvoro.app"_s);
    EXPECT_EQ(updater->publicKey(), u"a2V5"_s);
    // The manifest address is the server address with /app/linux/latest appended; the /v1 of the
    // server is kept.
    EXPECT_EQ(updater->manifestURL(), QUrl(u"https://api.kalvoro.app/v1/app/linux/latest"_s));

    QJsonObject emptyKey = complete;
    emptyKey.insert(u"KalvoroUpdatePublicKey"_s, u""_s);
    EXPECT_EQ(Updater::fromBundle(nullptr, server, make(u"Empty.app"_s, emptyKey))->publicKey(), std::nullopt);

    // Each refusal starts from a copy of the complete dictionary and lacks one entry, in a folder
    // of its own, so no other cause can explain it.
    QJsonObject noID = complete;
    noID.remove(u"CFBundleIdentifier"_s);
    EXPECT_FALSE(Updater::fromBundle(nullptr, server, make(u"NoID.app"_s, noID)));
    QJsonObject noVersion = complete;
    noVersion.remove(u"CFBundleVersion"_s);
    EXPECT_FALSE(Updater::fromBundle(nullptr, server, make(u"NoVersion.app"_s, noVersion)));
    // The dictionary is complete here; only the folder name, which lacks .app, is left as the
    // reason to refuse.
    EXPECT_FALSE(Updater::fromBundle(nullptr, server, make(u"Kalvoro"_s, complete)));
    // The test binary itself does not run from a bundle.
    EXPECT_FALSE(Updater::fromBundle(nullptr, server, AppBundle::main()));
}

} // namespace
} // namespace kalvoro
