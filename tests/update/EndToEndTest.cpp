/*
 * Drives the release command-line tool as a child process and checks what it leaves on disk and
 * prints. The first two tests cover key handling and the glibc version found in a bundle. The last
 * one chains the steps: a key pair, a keyed version 1, then a keyed, signed and packed version 2
 * with its manifest, both served over loopback HTTP. Version 1 then runs as a separate process and
 * replaces itself, so the result is read from files and not from objects in memory.
 */
#include "UpdateTestSupport.h"

#include "Release.h"
#include "update/AppBundle.h"
#include "update/AppVersion.h"
#include "update/UpdateManifest.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace kalvoro::test {
namespace {

const QString releaseTool = QStringLiteral(KALVORO_RELEASE_TOOL);
const QString testApp = QStringLiteral(KALVORO_TEST_APP);

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A crashed tool is reported as -1, so it cannot pass for the 0 that successful steps are compared
// with.
ToolRun runTool(const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(releaseTool, arguments);
    process.waitForFinished(60'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

class ReleaseToolTest : public UpdateFixture
{};

TEST_F(ReleaseToolTest, KeygenKeepsTheSecretKeyPrivate)
{
    const QString keyFile = root() + u"/update.key"_s;
    const ToolRun made = runTool({u"keygen"_s, keyFile});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    struct stat info
    {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &info), 0);
    // The mask drops the file type bits, leaving owner read and write with nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const QByteArray secret = readFile(keyFile).trimmed();
    const QByteArray shown = made.out.trimmed();
    EXPECT_EQ(QByteArray::fromBase64(shown).size(), 32);
    EXPECT_FALSE(made.out.contains(secret));
    EXPECT_FALSE(made.err.contains(secret));

    // A second keygen on the same path has to fail and leave the file alone: overwriting it would
    // lose the secret that belongs to the public key already handed out.
    const ToolRun again = runTool({u"keygen"_s, keyFile});
    EXPECT_NE(again.exitCode, 0);
    EXPECT_EQ(readFile(keyFile).trimmed(), secret);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tool also takes the secret from the environment, and must derive the same public key
    // that keygen printed.
    environment.insert(QString::fromLatin1(release::secretKeyVariable), QString::fromLatin1(secret));
    const ToolRun derived = runTool({u"public-key"_s}, environment);
    EXPECT_EQ(derived.out.trimmed(), shown);
    EXPECT_FALSE(derived.out.contains(secret));
}

TEST_F(ReleaseToolTest, MinimumSystemIsTheGlibcTheBinariesNeed)
{
    const QString bundle = root() + u"/Native.app"_s;
    QDir().mkpath(bundle + u"/Contents/bin"_s);
    ASSERT_TRUE(QFile::copy(testApp, bundle + u"/Contents/bin/kalvoro"_s));
    const QString glibc = release::requiredGlibc(bundle);
    ASSERT_FALSE(glibc.isEmpty());
    UpdateManifest m;
    m.minSystemVersion = glibc;
    EXPECT_TRUE(m.runs(SystemVersion::current())) << glibc.toStdString();
    // The second version component is compared, so "2.34" yields 34. A missing component yields 0
    // and fails.
    EXPECT_GE(AppVersion::components(glibc).value(1), 2) << glibc.toStdString();
}

// The whole road: a version-1 application updates itself to version 2 made with the
// release tool, and the relaunched version 2 proves that it ran.
TEST_F(ReleaseToolTest, VersionOneUpdatesItselfToVersionTwoAndRelaunches)
{
    const QString keyFile = root() + u"/update.key"_s;
    const ToolRun keys = runTool({u"keygen"_s, keyFile});
    ASSERT_EQ(keys.exitCode, 0) << keys.err.toStdString();
    const QString publicKeyText = QString::fromLatin1(keys.out.trimmed());

    // Version 1: the real updater in a small program, installed in its own bundle.
    const QString v1 = root() + u"/Applications2/Kalvoro.app"_s;
    // A fatal assertion inside the helper returns from the helper alone; this wrapper stops the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(writeVersionOneRunning(v1, testApp));
    ASSERT_EQ(runTool({u"set-key"_s, v1, publicKeyText}).exitCode, 0);

    // Version 2: its executable records where it runs from.
    const QString marker = root() + u"/relaunched.txt"_s;
    const QString v2 = root() + u"/release/Kalvoro.app"_s;
    BundleSpec two;
    // No newline is written after $0, so the marker can be compared with the path exactly.
    two.executable = "#!/bin/sh\nprintf '%s' \"$0\" > \"$KALVORO_TEST_MARKER\"\n";
    writeBundle(v2, two);
    ASSERT_EQ(runTool({u"set-key"_s, v2, publicKeyText}).exitCode, 0);
    QProcessEnvironment withKey = QProcessEnvironment::systemEnvironment();
    withKey.insert(QString::fromLatin1(release::secretKeyVariable), QString::fromLatin1(readFile(keyFile).trimmed()));
    // Order matters: the key goes into the bundle first, then the signature, and pack comes last
    // so that the archive holds both.
    ASSERT_EQ(runTool({u"sign"_s, v2}, withKey).exitCode, 0);
    const QString zip = root() + u"/release/Kalvoro-2.0.zip"_s;
    ASSERT_EQ(runTool({u"pack"_s, v2, zip}).exitCode, 0);
    const QString manifestFile = root() + u"/release/latest.json"_s;
    // The download URL is relative, so it resolves against the manifest's address; that is why the
    // archive is served beside it under /v1/app/linux/.
    const ToolRun manifest = runTool({u"manifest"_s, v2, zip, u"--download-url"_s, u"Kalvoro-2.0.zip"_s,
                                      u"--key-file"_s, keyFile, u"--output"_s, manifestFile});
    ASSERT_EQ(manifest.exitCode, 0) << manifest.err.toStdString();
    const UpdateManifest published = UpdateManifest::decode(readFile(manifestFile));
    EXPECT_EQ(published.appVersion(), (AppVersion{u"2.0"_s, 2}));
    EXPECT_TRUE(published.signature);

    server.serve("GET", "/v1/app/linux/latest", ScriptedResponse::json(readFile(manifestFile).toStdString()));
    server.serve("GET", "/v1/app/linux/Kalvoro-2.0.zip", {200, {}, readFile(zip).toStdString()});

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"KALVORO_TEST_MARKER"_s, marker);
    app.setProcessEnvironment(environment);
    app.start(v1 + u"/Contents/bin/kalvoro"_s, {serverURL().toString()});
    ASSERT_TRUE(app.waitForFinished(120'000));
    // The program's exit codes tell the failures apart: 1 for an update error, 3 for no bundle, 4
    // for no release offered.
    ASSERT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();

    // The script waits for version 1 to be gone, then runs version 2.
    QDeadlineTimer deadline(60'000);
    while (!QFileInfo::exists(marker) && !deadline.hasExpired())
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(marker)) << "version 2 never ran";
    // The same path as version 1 shows that the new bundle took the old one's place.
    EXPECT_EQ(QString::fromLocal8Bit(readFile(marker)), v1 + u"/Contents/bin/kalvoro"_s);
    const auto installedNow = AppBundle::open(v1);
    ASSERT_TRUE(installedNow);
    EXPECT_EQ(AppVersion::bundle(*installedNow), (AppVersion{u"2.0"_s, 2}));
    // A leftover backup or staging folder beside the application would show up here.
    EXPECT_EQ(entriesOf(root() + u"/Applications2"_s), QStringList{u"Kalvoro.app"_s});
}

} // namespace
} // namespace kalvoro::test
