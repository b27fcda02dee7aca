/*
 * Runs the updater from the check through download, verification and unpacking to installation,
 * against the loopback server and real bundles on disk. The checks cover which answers count as an
 * offer and how failures are worded. The table of refusals pairs a damaged or crafted offer with
 * the exact error expected, and one parameterized test runs its rows and confirms that the
 * installed bundle did not change. The last tests limit the unpacked size and mount a tiny tmpfs
 * to run out of room. Fixtures build on each other: UpdaterTest adds an updater to UpdateFixture,
 * RefusalTest adds hand-made archives, FullDiskTest adds the small disk.
 */
#include "UpdateTestSupport.h"

#include "ZipWriter.h"
#include "update/AppBundle.h"
#include "update/AppVersion.h"
#include "update/BundleSignature.h"
#include "update/Downloader.h"
#include "update/Ed25519.h"
#include "update/Updater.h"
#include "update/ZipExtractor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <thread>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

class UpdaterTest : public UpdateFixture
{
protected:
    // Opens the installed bundle anew on each call, so the version and key come from what is on
    // disk now. Both dereferences need a valid bundle there, which SetUp() provides.
    Updater updater() { return *Updater::fromBundle(&network, serverURL(), *AppBundle::open(installed())); }

    // A folder that does not open as a bundle gives nullopt, so comparing the result with an
    // expected version fails cleanly instead of crashing.
    static std::optional<AppVersion> versionAt(const QString &bundle)
    {
        const auto b = AppBundle::open(bundle);
        return b ? AppVersion::bundle(*b) : std::nullopt;
    }
};

// --- check ---------------------------------------------------------------------------

QByteArray manifestBody(const QString &version, qint64 build, const QString &minimum,
                        const QString &downloadURL = u"K.zip"_s)
{
    // Digest and size are mere fillers: CheckReadsTheServiceAnswer only calls check(), and its
    // request count shows that no archive is fetched.
    return QJsonDocument(QJsonObject{{u"version"_s, version},
                                     {u"build"_s, build},
                                     {u"notes"_s, u""_s},
                                     {u"sha256"_s, u"00"_s},
                                     {u"size"_s, 1},
                                     {u"min_system_version"_s, minimum},
                                     {u"published_at"_s, u"2025-03-14T09:05:07Z"_s},
                                     {u"download_url"_s, downloadURL}})
        .toJson();
}

// The manifest with spaces after its JSON, to exactly `size` bytes.
QByteArray padded(QByteArray manifest, qint64 size)
{
    // JSON allows white space after the document, so the padding changes the length and not the
    // meaning. The size must not be below the manifest's own length.
    manifest.append(QByteArray(size - manifest.size(), ' '));
    return manifest;
}

TEST_F(UpdaterTest, CheckReadsTheServiceAnswer)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        // Looked at only when no error is expected.
        bool offered;
        std::optional<UpdateError> error;
    };
    // The installed bundle is 1.0 build 1. "1.0.0" with build 2 is offered because the versions
    // count as equal and the build decides, while 0.9 with build 9 is not, because the version is
    // compared before the build.
    const Case cases[] = {
        {"newer release", 200, manifestBody(u"1.1"_s, 1, u"2.17"_s), true, std::nullopt},
        {"same version, newer build", 200, manifestBody(u"1.0.0"_s, 2, u""_s), true, std::nullopt},
        {"same version and build", 200, manifestBody(u"1.0"_s, 1, u"2.17"_s), false, std::nullopt},
        {"older", 200, manifestBody(u"0.9"_s, 9, u"2.17"_s), false, std::nullopt},
        {"needs a newer glibc", 200, manifestBody(u"2.0"_s, 2, u"99.0"_s), false, std::nullopt},
        {"no release", 404, "{\"code\":\"not_found\"}", false, std::nullopt},
        {"server error", 500, "oops", false, UpdateError::server(500)},
        {"unavailable", 503, "", false, UpdateError::server(503)},
        {"unreadable manifest", 200, "{\"version\": 2}", false, UpdateError::badManifest()},
        {"not JSON", 200, "<html></html>", false, UpdateError::badManifest()},
        // Where the archive may come from: https, or http on this machine only.
        {"http on loopback", 200, manifestBody(u"1.1"_s, 1, u""_s, u"http://127.0.0.1:9/K.zip"_s), true, std::nullopt},
        {"http elsewhere", 200, manifestBody(u"1.1"_s, 1, u""_s, u"http://cdn.example.org/K.zip"_s), false,
         UpdateError::badManifest()},
        {"a local file", 200, manifestBody(u"1.1"_s, 1, u""_s, u"file:///tmp/K.zip"_s), false,
         UpdateError::badManifest()},
        {"another scheme", 200, manifestBody(u"1.1"_s, 1, u""_s, u"ftp://cdn.example.org/K.zip"_s), false,
         UpdateError::badManifest()},
        // Not offered anyway: its address does not matter.
        {"older, from elsewhere", 200, manifestBody(u"0.9"_s, 9, u""_s, u"file:///tmp/K.zip"_s), false, std::nullopt},
        // The most a manifest may be, its notes padded out.
        {"1 MiB", 200, padded(manifestBody(u"1.1"_s, 1, u""_s), Updater::maxManifestBytes), true, std::nullopt},
        {"1 MiB and a byte", 200, padded(manifestBody(u"1.1"_s, 1, u""_s), Updater::maxManifestBytes + 1), false,
         UpdateError::badManifest()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Serving the same path again replaces the answer of the case before.
        server.serve("GET", "/v1/app/linux/latest",
                     {c.status, {{"Content-Type", "application/json"}}, c.body.toStdString()});
        const auto result = wait(updater().check());
        EXPECT_EQ(result.error, c.error);
        // There are two layers of optional: the outer one says the check ended without an error,
        // the inner one whether it offers a release.
        if (!c.error) {
            ASSERT_TRUE(result.value);
            EXPECT_EQ(result.value->has_value(), c.offered);
        }
    }

    const auto requests = server.requests();
    // One request per case means that check() neither retries after 500 or 503 nor goes on to
    // fetch the archive.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests.front().method, "GET");
    EXPECT_EQ(requests.front().target, "/v1/app/linux/latest");
    EXPECT_EQ(requests.front().header("Accept"), "application/json");
    EXPECT_EQ(requests.front().header("Cache-Control"), "no-cache");
}

TEST_F(UpdaterTest, ServerErrorText)
{
    // The status code is part of the text shown to the user, so the whole sentence is compared.
    EXPECT_EQ(UpdateError::server(500).description(), u"Сервер обновлений ответил 500. Попробуйте позже."_s);
}

// A manifest that never ends: refused once past the cap, while it streams, instead of
// taking memory until the answer is complete (which it never is).
TEST_F(UpdaterTest, AnEndlessManifestIsRefusedAsItStreams)
{
    ScriptedResponse endless{200, {{"Content-Type", "application/json"}}, {}};
    // The first piece opens a JSON string and the later ones of 64 KiB continue it without closing
    // it. Sixteen of them make 1 MiB, so together with the opening piece the cap is passed during
    // the seventeenth send at the latest.
    endless.stream = [](std::size_t offset) -> std::optional<std::string> {
        return offset == 0 ? std::string(R"({"version": "9.9", "notes": ")") : std::string(64 * 1024, 'n');
    };
    server.serve("GET", "/v1/app/linux/latest", endless);
    const auto result = wait(updater().check());
    EXPECT_EQ(result.error, UpdateError::badManifest());
}

// A failed check reads in the application's own words for network failures, never the
// system's English text; with no internet it says so.
TEST_F(UpdaterTest, ACheckThatCannotReachTheServerSaysWhyInRussian)
{
    QUrl closed;
    {
        // The server lives only in this block. Its address stays behind with a port on which
        // nothing listens any more, so the connection is refused at once and no timeout is needed.
        LoopbackHttpServer gone;
        closed = gone.url("/v1");
    }
    const struct
    {
        Reachability reachability;
        QString text;
    } rows[] = {
        {Reachability::unknown, u"Сервер Kalvoro сейчас не отвечает."_s},
        {Reachability::online, u"Сервер Kalvoro сейчас не отвечает."_s},
        {Reachability::offline, u"Нет интернета."_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // Built by hand rather than by updater(), because it has to point at the closed address
        // and not at the fixture's server.
        Updater u(&network, closed, {u"1.0"_s, 1}, installed(), QString::fromLatin1(testBundleID), std::nullopt);
        u.setReachability([&row] { return row.reachability; });
        const auto result = wait(u.check());
        ASSERT_TRUE(result.error);
        // The kind is the same in all three rows; reachability changes only the wording.
        EXPECT_EQ(result.error->kind(), UpdateError::Case::offline);
        EXPECT_EQ(result.error->description(), row.text);
    }
}

// --- download, verify, install -------------------------------------------------------

TEST_F(UpdaterTest, DownloadsVerifiesAndInstalls)
{
    const QByteArray archive = releaseArchive();
    const UpdateManifest manifest = manifestFor(archive);
    publish(archive, manifest);
    const Updater u = updater();

    const auto offered = wait(u.check());
    ASSERT_TRUE(offered.value && offered.value->has_value());
    // The manifest went out as JSON and came back through the parser, so equality covers each
    // field that publish() writes, the signature included.
    EXPECT_EQ(**offered.value, manifest);

    QList<double> progress;
    const auto app = wait(u.download(manifest, [&](double f) { progress.append(f); }));
    ASSERT_TRUE(app.value) << app.error->what();
    EXPECT_TRUE(app.value->startsWith(applications() + u"/.Kalvoro-update-"_s)) << app.value->toStdString();
    // The bundle lies in <working folder>/unpacked/Kalvoro.app, so absolutePath() plus "/.." is
    // the working folder. Finding only "unpacked" there shows that the downloaded zip is already
    // gone.
    EXPECT_EQ(entriesOf(QFileInfo(*app.value).absolutePath() + u"/.."_s), QStringList{u"unpacked"_s});
    EXPECT_EQ(versionAt(*app.value), (AppVersion{u"2.0"_s, 2}));
    ASSERT_FALSE(progress.isEmpty());
    // is_sorted accepts repeated values: progress may stand still but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.last(), 1.0);
    // Nothing changes before install.
    EXPECT_EQ(snapshot(installed()), installedSnapshot);

    // Taken before install(), because the working folder no longer exists afterwards, as the last
    // check of this test confirms.
    const auto newBundle = snapshot(*app.value);
    u.install(*app.value);
    EXPECT_EQ(snapshot(installed()), newBundle);
    EXPECT_EQ(versionAt(installed()), (AppVersion{u"2.0"_s, 2}));
    EXPECT_EQ(entriesOf(applications()), QStringList{u"Kalvoro.app"_s});
}

TEST_F(UpdaterTest, DownloadAddressIsResolvedAgainstTheManifest)
{
    const QByteArray archive = releaseArchive();
    // Relative addresses resolve against /v1/app/linux/latest. The last segment drops out, so a
    // bare name lands in /v1/app/linux/, and "../../dl/" climbs over linux and app to /v1/dl/. A
    // leading slash replaces the whole path, and a full address is taken as it is.
    const struct
    {
        QString downloadURL;
        std::string servedAt;
    } cases[] = {
        {u"Kalvoro-2.zip"_s, "/v1/app/linux/Kalvoro-2.zip"},
        {u"../../dl/Kalvoro-2.zip"_s, "/v1/dl/Kalvoro-2.zip"},
        {u"/files/Kalvoro-2.zip"_s, "/files/Kalvoro-2.zip"},
        {server.url("/mirror/K.zip").toString(), "/mirror/K.zip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.servedAt);
        UpdateManifest manifest = manifestFor(archive);
        // The signature covers the archive bytes and not the manifest, so changing the address
        // leaves it valid.
        manifest.downloadURL = c.downloadURL;
        server.serve("GET", c.servedAt, {200, {}, archive.toStdString()});
        const auto app = wait(updater().download(manifest));
        ASSERT_TRUE(app.value) << app.error->what();
        EXPECT_EQ(server.requests().back().target, c.servedAt);
        // Removes the working folder of this case, so that unpacked copies do not pile up beside
        // the installed bundle.
        QDir(QFileInfo(*app.value).absolutePath() + u"/.."_s).removeRecursively();
    }
}

TEST_F(UpdaterTest, DigestInUpperCaseVerifies)
{
    const QByteArray archive = releaseArchive();
    UpdateManifest manifest = manifestFor(archive);
    // toHex() writes lower case, so this changes the spelling of the digest and not its value.
    manifest.sha256 = manifest.sha256.toUpper();
    publish(archive, manifest);
    const auto app = wait(updater().download(manifest));
    EXPECT_TRUE(app.value) << app.error->what();
}

// The same unsigned manifest and the same archive are tried twice, with only the updater's key
// differing between the two, so the key alone decides whether a signature is required.
TEST_F(UpdaterTest, WithoutAPublicKeyNoSignatureIsNeeded)
{
    const QByteArray archive = releaseArchive();
    UpdateManifest manifest = manifestFor(archive);
    manifest.signature = std::nullopt;
    publish(archive, manifest);

    const Updater withKey = updater();
    const auto refused = wait(withKey.download(manifest));
    EXPECT_EQ(refused.error, UpdateError::badSignature());

    // The key comes from the constructor here, not from the bundle: nullopt leaves it out although
    // the installed Info.json still has one.
    const Updater withoutKey(&network, serverURL(), withKey.current(), installed(), withKey.bundleID(), std::nullopt);
    const auto app = wait(withoutKey.download(manifest));
    EXPECT_TRUE(app.value) << app.error->what();
}

TEST_F(UpdaterTest, TranslocatedCopyDownloadsNothing)
{
    // Nothing is created at this path. The refusal has to follow from the path itself, through its
    // AppTranslocation folder.
    const QString translocated = root() + u"/private/AppTranslocation/1234/d/Kalvoro.app"_s;
    const Updater u(&network, serverURL(), {u"1.0"_s, 1}, translocated, QString::fromLatin1(testBundleID),
                    std::nullopt);
    const QByteArray archive = releaseArchive();
    publish(archive, manifestFor(archive));
    const auto result = wait(u.download(manifestFor(archive)));
    EXPECT_EQ(result.error, UpdateError::translocated());
    // The archive was published and could have been fetched, so an empty list proves that the
    // refusal comes before any request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdaterTest, ArchiveAnsweredWithAnErrorStatus)
{
    const QByteArray archive = releaseArchive();
    const UpdateManifest manifest = manifestFor(archive);
    // The manifest is fine and only the archive's address answers 404. The status must be reported
    // as such, not as a digest mismatch of the body "gone".
    server.serve("GET", "/files/Kalvoro-2.zip", {404, {}, "gone"});
    const auto result = wait(updater().download(manifest));
    EXPECT_EQ(result.error, UpdateError::server(404));
    expectInstalledUntouched();
}

TEST_F(UpdaterTest, EndlessDownloadIsCutOffAtTheAnnouncedSize)
{
    const QByteArray archive = releaseArchive();
    const UpdateManifest manifest = manifestFor(archive);
    ScriptedResponse endless;
    // Ignores the offset and never returns an empty optional, so the body has no end. Only the
    // size in the manifest can stop the download, and without that limit the test would hang.
    endless.stream = [](std::size_t) { return std::optional(std::string(1 << 16, 'z')); };
    server.serve("GET", "/files/Kalvoro-2.zip", endless);

    const auto result = wait(updater().download(manifest));
    EXPECT_EQ(result.error, UpdateError::corrupted());
    expectInstalledUntouched();
}

TEST_F(UpdaterTest, CancelledDownloadEndsTheWait)
{
    const QByteArray archive = releaseArchive();
    const UpdateManifest manifest = manifestFor(archive);
    // The first part arrives, then the server stalls until the client goes away.
    ScriptedResponse stalled;
    // The archive is captured by value, so the response owns the bytes it sends. After the first
    // half, each call waits 20 ms and adds nothing, which keeps the connection open without
    // progress.
    stalled.stream = [archive](std::size_t offset) {
        if (offset == 0)
            return std::optional(archive.first(archive.size() / 2).toStdString());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::optional(std::string());
    };
    // Announces the full length, so that the client keeps waiting for the second half instead of
    // taking the first one for the whole body.
    stalled.contentLength = std::size_t(archive.size());
    server.serve("GET", "/files/Kalvoro-2.zip", stalled);

    const CancelToken token;
    // The callback cancels on the first progress report. It holds a copy of the token, so the test
    // relies on copies sharing one cancelled state.
    const auto result = wait(updater().download(
        manifest, [token](double) { token.cancel(); }, token));
    // Cancelling has no error kind of its own: it arrives as offline with the downloader's text.
    EXPECT_EQ(result.error, UpdateError::offline(Downloader::cancelledText()));
    expectInstalledUntouched();
}

TEST_F(UpdaterTest, UnwritableFolderKeepsTheNewVersionInDownloads)
{
    const QByteArray archive = releaseArchive();
    const UpdateManifest manifest = manifestFor(archive);
    publish(archive, manifest);
    // An older copy in Downloads is replaced.
    writeFile(downloads() + u"/Kalvoro.app/stale"_s, "old");

    // Locked only now, because SetUp() had to write the bundle into this folder. The destructor
    // unlocks it on each way out, including a failed ASSERT or the skip below.
    const UnwritableFolder locked(applications());
    if (!locked.active())
        GTEST_SKIP() << "this system offers no way to make a folder unwritable";
    const Updater u = updater();
    const auto app = wait(u.download(manifest));
    ASSERT_TRUE(app.value) << app.error->what();
    // The folder beside the bundle could not be made; the temporary folder served instead.
    EXPECT_TRUE(app.value->startsWith(temporary() + u"/Kalvoro-update-"_s)) << app.value->toStdString();

    try {
        u.install(*app.value);
        // Reached only if install() did not throw. ADD_FAILURE lets the test go on, so the checks
        // below still run.
        ADD_FAILURE() << "installed into an unwritable folder (" << locked.how().toStdString() << ")";
    } catch (const UpdateError &e) {
        EXPECT_EQ(e, UpdateError::notWritable(u"Applications"_s));
        EXPECT_EQ(e.description(), u"Нет прав на запись в папку «Applications». Новая версия лежит в «Загрузках» — "
                                   u"перенесите её на место старой вручную."_s);
    }
    // keepInDownloads() takes the staged bundle from the temporary folder. The final check of this
    // test also requires that no Kalvoro folder is left there.
    const auto kept = Updater::keepInDownloads(*app.value);
    ASSERT_EQ(kept, downloads() + u"/Kalvoro.app"_s);
    EXPECT_EQ(versionAt(*kept), (AppVersion{u"2.0"_s, 2}));
    // The older copy must be replaced as a whole: merging the two folders would leave this file
    // behind and break the signature checked next.
    EXPECT_FALSE(QFileInfo::exists(*kept + u"/stale"_s));
    EXPECT_TRUE(bundle_signature::verify(*kept, publicKey));
    expectInstalledUntouched();
}

// --- refusals --------------------------------------------------------------------------

struct Offer
{
    // The manifest describes these bytes even when others are served, which is how a damaged
    // transfer is imitated.
    QByteArray archive;
    UpdateManifest manifest;
    // What the server sends instead of the archive, if anything else.
    std::optional<QByteArray> served;
};

class RefusalTest : public UpdaterTest
{
public:
    // A signed version-2 bundle on disk, for archives built by hand.
    QString stagedBundle(const BundleSpec &spec = {})
    {
        // The counter is shared with zip(), so a test can stage several bundles and archives
        // without reusing a path.
        const QString bundle = root() + u"/staged-"_s + QString::number(++m_staged) + u"/Kalvoro.app"_s;
        BundleSpec s = spec;
        // Overwrites a key given in the spec, whereas releaseArchive() would keep it.
        s.publicKey = QString::fromLatin1(publicKey.toBase64());
        writeBundle(bundle, s);
        bundle_signature::sign(bundle, secretKey);
        return bundle;
    }

    QByteArray zip(const std::function<void(release::ZipWriter &)> &fill)
    {
        const QString path = root() + u"/crafted-"_s + QString::number(++m_staged) + u".zip"_s;
        {
            // The writer is closed and destroyed before the file is read back; reading earlier
            // could miss data that is not written out yet.
            release::ZipWriter writer(path);
            fill(writer);
            writer.close();
        }
        return readFile(path);
    }

    // The manifest is computed and signed for whatever archive is passed in. Digest and signature
    // therefore hold for a crafted archive, and the refusal has to come from a later step.
    Offer offer(const QByteArray &archive) { return {archive, manifestFor(archive), std::nullopt}; }
    // The staged bundle as the archive's "Kalvoro.app", with `extra` entries after it.
    Offer offerBundleWith(const std::function<void(release::ZipWriter &)> &extra)
    {
        const QString bundle = stagedBundle();
        return offer(zip([&](release::ZipWriter &z) {
            z.addFolder(u"Kalvoro.app"_s, bundle);
            extra(z);
        }));
    }

private:
    int m_staged = 0;
};

// Offer and expectation are functions because the table is built during static initialization,
// when there is no fixture yet and so no root folder and no keys.
struct Refusal
{
    const char *name;
    std::function<Offer(RefusalTest &)> offer;
    std::function<UpdateError(const RefusalTest &, const Offer &)> expected;
};

// Failures name the case rather than dump its bytes.
void PrintTo(const Refusal &r, std::ostream *out)
{
    *out << r.name;
}

// For expectations that depend neither on the fixture nor on the offer.
std::function<UpdateError(const RefusalTest &, const Offer &)> is(UpdateError e)
{
    return [e](const RefusalTest &, const Offer &) { return e; };
}

// Repeats the updater's wording for a failed unpacking. The detail names the entry at fault, so a
// row also proves which entry was refused.
UpdateError unpackFailure(const QString &detail)
{
    return UpdateError::badBundle(u"не распаковался архив ("_s + detail + u')');
}

const Refusal refusals[] = {
    // The digest and size are checked before the signature, so these carry none.
    {"OneByteShort",
     [](RefusalTest &t) {
         Offer o = t.offer(t.releaseArchive());
         o.manifest.signature = std::nullopt;
         // Only the served bytes are shortened; the size and digest in the manifest still describe
         // the whole archive.
         o.served = o.archive.chopped(1);
         return o;
     },
     is(UpdateError::corrupted())},
    {"DifferentDigest",
     [](RefusalTest &t) {
         Offer o = t.offer(t.releaseArchive());
         o.manifest.signature = std::nullopt;
         // The size still matches here, so the digest alone has to catch it.
         o.manifest.sha256 = QString::fromLatin1(QCryptographicHash::hash("other", QCryptographicHash::Sha256).toHex());
         return o;
     },
     is(UpdateError::corrupted())},
    {"NoSignatureWithAKey",
     [](RefusalTest &t) {
         Offer o = t.offer(t.releaseArchive());
         o.manifest.signature = std::nullopt;
         return o;
     },
     is(UpdateError::badSignature())},
    {"SignatureByAnotherKey",
     [](RefusalTest &t) {
         Offer o = t.offer(t.releaseArchive());
         // A well-formed signature over the right bytes, made with a key the installed bundle does
         // not know.
         o.manifest.signature = QString::fromLatin1(ed25519::sign(o.archive, ed25519::generate().secretKey).toBase64());
         return o;
     },
     is(UpdateError::badSignature())},
    {"SignatureNotBase64",
     [](RefusalTest &t) {
         Offer o = t.offer(t.releaseArchive());
         // The percent sign is not in the Base64 alphabet, so no signature can be decoded from
         // this.
         o.manifest.signature = u"%%%"_s;
         return o;
     },
     is(UpdateError::badSignature())},
    {"DotDotEntry",
     [](RefusalTest &t) {
         // Unpacking happens in Applications/<working folder>/unpacked. Three steps up from there
         // lead to root(), where the test looks for evil.txt.
         return t.offerBundleWith([](release::ZipWriter &z) { z.addFile(u"../../../evil.txt"_s, "escaped"); });
     },
     is(unpackFailure(u"путь «../../../evil.txt» ведёт за пределы папки"_s))},
    {"DotDotInsideAPath",
     [](RefusalTest &t) {
         // The same place reached from inside the bundle: the first ".." only cancels
         // "Kalvoro.app", and the other three climb to root().
         return t.offerBundleWith(
             [](release::ZipWriter &z) { z.addFile(u"Kalvoro.app/../../../../evil.txt"_s, "escaped"); });
     },
     is(unpackFailure(u"путь «Kalvoro.app/../../../../evil.txt» ведёт за пределы папки"_s))},
    {"AbsolutePath",
     [](RefusalTest &t) {
         return t.offerBundleWith([&t](release::ZipWriter &z) { z.addFile(t.root() + u"/evil.txt"_s, "escaped"); });
     },
     [](const RefusalTest &t, const Offer &) {
         return unpackFailure(u"путь «"_s + t.root() + u"/evil.txt» ведёт за пределы папки"_s);
     }},
    {"LinkPointingOutside",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // Five steps up from Contents pass Kalvoro.app, unpacked, the working folder and
             // Applications, and end in root(). The file after the link would be written there if
             // the link were followed.
             z.addSymlink(u"Kalvoro.app/Contents/escape"_s, u"../../../../.."_s);
             z.addFile(u"Kalvoro.app/Contents/escape/evil.txt"_s, "escaped");
         });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/Contents/escape» указывает за пределы папки"_s))},
    {"AbsoluteLink",
     [](RefusalTest &t) {
         // An absolute target is outside wherever the bundle lies.
         return t.offerBundleWith(
             [](release::ZipWriter &z) { z.addSymlink(u"Kalvoro.app/Contents/etc"_s, u"/etc"_s); });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/Contents/etc» указывает за пределы папки"_s))},
    // Each link alone looks harmless; followed one through the other they climb out.
    {"LinkChainOut",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // Read as plain text, s3 goes from Contents/d/s2 four steps up and ends in unpacked.
             // On disk s2 already leads back to Contents, so the same four steps end in
             // Applications, the second place where the test looks for evil.txt.
             z.addSymlink(u"Kalvoro.app/Contents/d/s2"_s, u".."_s);
             z.addSymlink(u"Kalvoro.app/Contents/s3"_s, u"d/s2/../../../.."_s);
             z.addFile(u"Kalvoro.app/Contents/s3/evil.txt"_s, "escaped");
         });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/Contents/s3» указывает за пределы папки"_s))},
    {"LinkThroughAnEarlierLink",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // As text, "Contents/up/../.." comes back to Kalvoro.app. Followed for real, "up" is
             // Kalvoro.app itself, and two more steps reach the working folder.
             z.addSymlink(u"Kalvoro.app/Contents/up"_s, u".."_s);
             z.addSymlink(u"Kalvoro.app/out"_s, u"Contents/up/../.."_s);
         });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/out» указывает за пределы папки"_s))},
    {"LinkMadeHostileByALaterLink",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // The same two links in reverse order. When "out" is read, "up" does not exist yet
             // and the path looks harmless, so "out" has to be judged again once "up" is known.
             // The error still names "out".
             z.addSymlink(u"Kalvoro.app/out"_s, u"Contents/up/../.."_s);
             z.addSymlink(u"Kalvoro.app/Contents/up"_s, u".."_s);
         });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/out» указывает за пределы папки"_s))},
    // Inside the archive, but beside the bundle: once installed it would point at a stranger.
    {"LinkLeavingTheBundle",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // Three steps up from Contents/lib give the folder that holds Kalvoro.app, so the
             // target exists after unpacking but would not travel with the bundle.
             z.addFile(u"payload.so"_s, "beside");
             z.addSymlink(u"Kalvoro.app/Contents/lib/libextra.so"_s, u"../../../payload.so"_s);
         });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/Contents/lib/libextra.so» указывает за пределы папки"_s))},
    {"LinkLoop",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // The first link points at a name that does not exist yet. The second one closes the
             // circle, which is why the error names "b".
             z.addSymlink(u"Kalvoro.app/a"_s, u"b"_s);
             z.addSymlink(u"Kalvoro.app/b"_s, u"a"_s);
         });
     },
     is(unpackFailure(u"ссылка «Kalvoro.app/b» указывает за пределы папки"_s))},
    {"FileWrittenThroughALink",
     [](RefusalTest &t) {
         return t.offerBundleWith([](release::ZipWriter &z) {
             // The link itself stays inside the bundle and would be acceptable. The refusal
             // concerns the file whose path runs through it.
             z.addSymlink(u"Kalvoro.app/Contents/libs"_s, u"lib"_s);
             z.addFile(u"Kalvoro.app/Contents/libs/evil.so"_s, "through");
         });
     },
     is(unpackFailure(u"путь «Kalvoro.app/Contents/libs/evil.so» проходит через ссылку"_s))},
    {"LinkReplacingAFolder",
     [](RefusalTest &t) {
         // The staged bundle already contains Contents/lib as a folder, so the link claims a name
         // that is taken.
         return t.offerBundleWith([](release::ZipWriter &z) { z.addSymlink(u"Kalvoro.app/Contents/lib"_s, u"bin"_s); });
     },
     is(unpackFailure(u"«Kalvoro.app/Contents/lib» встречается в архиве дважды"_s))},
    {"InflatesBeyondTheLimit",
     [](RefusalTest &t) {
         // 8 << 20 is 8,388,608 zero bytes, which pack into a small fraction of that. The archive
         // stays small while its content outgrows the allowed multiple of its size.
         return t.offerBundleWith(
             [](release::ZipWriter &z) { z.addFile(u"Kalvoro.app/Contents/zeros"_s, QByteArray(8 << 20, '\0')); });
     },
     [](const RefusalTest &, const Offer &o) {
         // The limit depends on the archive's size, which is known only once the offer is built,
         // so the text is put together from the offer.
         return unpackFailure(
             u"распакованное содержимое больше %1 байт"_s.arg(o.manifest.size * Updater::maxUnpackedRatio));
     }},
    {"NoApp",
     [](RefusalTest &t) {
         const QString bundle = t.stagedBundle();
         // The bundle is intact and only its folder name lacks ".app".
         return t.offer(t.zip([&](release::ZipWriter &z) { z.addFolder(u"Kalvoro"_s, bundle); }));
     },
     is(UpdateError::badBundle(u"в архиве нет Kalvoro.app"_s))},
    {"TwoApps",
     [](RefusalTest &t) {
         const QString bundle = t.stagedBundle();
         // Two candidates are refused just like none, with the same message, instead of one being
         // picked.
         return t.offerBundleWith([&](release::ZipWriter &z) { z.addFolder(u"Kalvoro 2.app"_s, bundle); });
     },
     is(UpdateError::badBundle(u"в архиве нет Kalvoro.app"_s))},
    {"AnotherIdentifier",
     [](RefusalTest &t) {
         BundleSpec other;
         // releaseArchive() signs this bundle with the fixture's key, so the signatures hold and
         // the identifier alone gives it away.
         other.identifier = u"org.example.Other"_s;
         return t.offer(t.releaseArchive(other));
     },
     is(UpdateError::badBundle(u"это не Kalvoro"_s))},
    {"AnotherInnerVersion",
     [](RefusalTest &t) {
         BundleSpec other;
         // The manifest announces 2.0, so a correctly signed 2.1 inside must not pass for it.
         other.version = u"2.1"_s;
         return t.offer(t.releaseArchive(other));
     },
     is(UpdateError::badBundle(u"версия внутри не совпадает с объявленной 2.0"_s))},
    {"AnotherInnerBuild",
     [](RefusalTest &t) {
         BundleSpec other;
         // The version agrees and the build does not: 3 inside against 2 announced. The message
         // names only the announced version.
         other.build = u"3"_s;
         return t.offer(t.releaseArchive(other));
     },
     is(UpdateError::badBundle(u"версия внутри не совпадает с объявленной 2.0"_s))},
    {"FileChangedAfterSigning",
     [](RefusalTest &t) {
         const QString bundle = t.stagedBundle();
         // Changed after stagedBundle() signed the folder. The archive signature is made later,
         // over the patched content, and still holds, so only the bundle's own signature can
         // notice.
         writeFile(bundle + u"/Contents/lib/libkalvoro-test.so.1.0"_s, "patched");
         return t.offer(t.zip([&](release::ZipWriter &z) { z.addFolder(u"Kalvoro.app"_s, bundle); }));
     },
     is(UpdateError::badBundle(u"повреждена подпись приложения"_s))},
    {"FileAddedAfterSigning",
     [](RefusalTest &t) {
         // The signed files are unchanged here, so verification must also notice a file that was
         // not there at signing.
         return t.offerBundleWith(
             [](release::ZipWriter &z) { z.addFile(u"Kalvoro.app/Contents/bin/extra"_s, "#!/bin/sh\n", 0755); });
     },
     is(UpdateError::badBundle(u"повреждена подпись приложения"_s))},
    {"BundleSignedByAnotherKey",
     [](RefusalTest &t) {
         const QString bundle = t.stagedBundle();
         // Signs the folder a second time with a fresh key, while the archive around it is signed
         // with the right one.
         bundle_signature::sign(bundle, ed25519::generate().secretKey);
         return t.offer(t.zip([&](release::ZipWriter &z) { z.addFolder(u"Kalvoro.app"_s, bundle); }));
     },
     is(UpdateError::badBundle(u"повреждена подпись приложения"_s))},
};

// Kept apart from RefusalTest so that plain TEST_F tests can use the same helpers without a
// parameter.
class RefusalTable : public RefusalTest, public ::testing::WithParamInterface<Refusal>
{};

TEST_P(RefusalTable, LeavesTheInstalledBundleUntouched)
{
    // Building the offer leaves staged folders and zips in root(), so this has to come before the
    // listing two lines below.
    const Offer offer = GetParam().offer(*this);
    publish(offer.served.value_or(offer.archive), offer.manifest);
    const QStringList around = entriesOf(root());

    const auto result = wait(updater().download(offer.manifest));
    ASSERT_TRUE(result.error) << "accepted " << result.value->toStdString();
    // The whole error is compared, text included, so a row cannot pass because some other check
    // refused the offer first.
    EXPECT_EQ(*result.error, GetParam().expected(*this, offer));
    expectInstalledUntouched();
    // Nothing may have been added beside the home, configuration and application folders, whatever
    // its name.
    EXPECT_EQ(entriesOf(root()), around);
    EXPECT_FALSE(QFileInfo::exists(root() + u"/evil.txt"_s));
    EXPECT_FALSE(QFileInfo::exists(root() + u"/Applications/evil.txt"_s));
}

// gtest allows only letters, digits and underscores in these names and requires them to be unique,
// which is why the rows are named in one word.
INSTANTIATE_TEST_SUITE_P(Refusals, RefusalTable, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<Refusal> &p) { return std::string(p.param.name); });

// --- unpacking limits and a full disk ----------------------------------------------------

QByteArray noise(qsizetype size)
{
    // The fixed seed gives the same bytes on each run, and random bytes hardly compress, so an
    // archive is about as large as its payload.
    std::mt19937 generator(7);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator());
    return bytes;
}

qint64 bytesBelow(const QString &folder)
{
    // Counts file content only, not folders, and a folder that does not exist gives 0.
    // UnpackingStopsAtTheLimit relies on this when extraction stops before writing anything.
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        total += QFileInfo(it.next()).size();
    return total;
}

TEST_F(RefusalTest, UnpackingStopsAtTheLimit)
{
    // 64 << 10 is 65,536 bytes, so the eight files hold 524,288 together.
    constexpr qint64 fileSize = 64 << 10;
    constexpr int files = 8;
    const QByteArray archive = zip([&](release::ZipWriter &z) {
        for (int i = 0; i < files; ++i)
            z.addFile(u"Kalvoro.app/zeros-%1"_s.arg(i), QByteArray(fileSize, '\0'));
    });
    const QString zipPath = root() + u"/limit.zip"_s;
    writeFile(zipPath, archive);

    // The limit is inclusive: 524,288 passes and 524,287 does not. The third case allows 229,376
    // bytes, three files and half of the fourth, so the limit falls in the middle of a file.
    const struct
    {
        const char *name;
        qint64 limit;
        bool accepted;
    } cases[] = {
        {"exactly at the limit", files * fileSize, true},
        {"one byte over", files * fileSize - 1, false},
        {"halfway through a file", 3 * fileSize + fileSize / 2, false},
        {"nothing allowed", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The limits differ from case to case, so each extraction gets a folder of its own and
        // bytesBelow() does not count earlier output.
        const QString target = root() + u"/limit-"_s + QString::number(c.limit);
        try {
            extractZip(zipPath, target, c.limit);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(bytesBelow(target), files * fileSize);
        } catch (const UpdateError &e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e, unpackFailure(u"распакованное содержимое больше %1 байт"_s.arg(c.limit)));
        }
        // Never more than allowed reaches the disk, not even for a moment.
        EXPECT_LE(bytesBelow(target), c.limit);
    }
}

// A tmpfs of a given size mounted over a folder, for one test.
class TinyFileSystem
{
public:
    // Mounting needs privileges that a test run may lack. A failure is therefore kept as text for
    // the skip message and does not fail the test.
    TinyFileSystem(const QString &folder, qint64 bytes) : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", m_folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
            m_mounted = true;
        else
            m_refusal = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TinyFileSystem()
    {
        // A plain unmount fails while something still uses the folder. MNT_DETACH then takes it
        // out of the tree at once, so the temporary root can be deleted.
        if (m_mounted && ::umount2(m_folder.constData(), 0) != 0)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    // A copy would unmount the same folder a second time.
    TinyFileSystem(const TinyFileSystem &) = delete;
    TinyFileSystem &operator=(const TinyFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    QString refusal() const { return m_refusal; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    QString m_refusal;
};

// The installed version 1 lives on a 512 KiB disk of its own, so the download and the
// unpacked copy beside it run out of room.
class FullDiskTest : public RefusalTest
{
protected:
    // 512 << 10 is 524,288 bytes, shared by the installed bundle, the downloaded archive and its
    // unpacked copy.
    static constexpr qint64 diskSize = 512 << 10;

    void SetUp() override
    {
        RefusalTest::SetUp();
        // Mounted after the base SetUp(), which creates the root folder and the keys needed for
        // installing again.
        m_disk.emplace(applications(), diskSize);
        if (!m_disk->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << m_disk->refusal().toStdString();
        // The tmpfs hides the bundle the fixture installed: install it again onto the small disk.
        installVersionOne();
    }

    // A signed release carrying payloadSize bytes that do not compress.
    Offer releaseWithPayload(qsizetype payloadSize)
    {
        const QString bundle = stagedBundle();
        writeFile(bundle + u"/Contents/lib/payload.bin"_s, noise(payloadSize));
        // stagedBundle() signed the folder before the payload was added, so it is signed again;
        // otherwise the release could be refused for its signature instead of for lack of room.
        bundle_signature::sign(bundle, secretKey);
        return offer(zip([&](release::ZipWriter &z) { z.addFolder(u"Kalvoro.app"_s, bundle); }));
    }

    // The expected text comes from strerror() in the running locale, so the comparison does not
    // depend on the system's language.
    static UpdateError noSpace() { return UpdateError::failed(QString::fromLocal8Bit(std::strerror(ENOSPC))); }

    // Destroyed before the members of the base fixture, so the disk is unmounted before
    // QTemporaryDir deletes the root folder.
    std::optional<TinyFileSystem> m_disk;
};

TEST_F(FullDiskTest, DownloadThatDoesNotFit)
{
    // 786,432 bytes of noise on a disk of 524,288: the archive alone is too large, so writing
    // fails during the download.
    const Offer o = releaseWithPayload(diskSize + diskSize / 2);
    publish(o.archive, o.manifest);

    const auto result = wait(updater().download(o.manifest));
    ASSERT_TRUE(result.error) << "accepted " << result.value->toStdString();
    EXPECT_EQ(*result.error, noSpace());
    EXPECT_EQ(result.error->kind(), UpdateError::Case::failed);
    // The partial download must be gone too, since a leftover working folder would show up beside
    // the bundle.
    expectInstalledUntouched();
}

// The payload is 327,680 bytes, five eighths of the disk. The archive fits beside the small
// bundle, but archive and unpacked copy need over 655,360, so room runs out while unpacking.
TEST_F(FullDiskTest, UnpackingThatDoesNotFit)
{
    // The archive itself fits; the archive and its unpacked copy together do not.
    const Offer o = releaseWithPayload(diskSize * 5 / 8);
    publish(o.archive, o.manifest);

    const auto result = wait(updater().download(o.manifest));
    ASSERT_TRUE(result.error) << "accepted " << result.value->toStdString();
    // The same error as for the download that does not fit: a full disk must not be reported as a
    // broken archive.
    EXPECT_EQ(*result.error, noSpace());
    expectInstalledUntouched();
}

} // namespace
} // namespace kalvoro::test
