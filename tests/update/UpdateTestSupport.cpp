/*
 * Builds the world the update tests run in. Bundles are written as real folders, signed, packed
 * into a zip and served over loopback together with a JSON manifest, so the updater under test
 * works on real files and real requests. SetUp() must point the environment into the temporary
 * root and create the key pair before it installs version 1, since the installed Info.json carries
 * the public key. The snapshot taken at that moment is what expectInstalledUntouched() later
 * compares the folder with. UnwritableFolder takes write access away from a folder for as long as
 * the object lives.
 */
#include "UpdateTestSupport.h"

#include "ZipWriter.h"
#include "update/BundleSignature.h"
#include "update/Ed25519.h"
#include "update/Updater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro::test {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so callers cannot tell it from a file with no
    // content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Returns void because gtest's ASSERT macros need it. A failed assertion ends only this function,
// and the caller goes on with its next line.
void writeFile(const QString &path, const QByteArray &content, bool executable)
{
    // QFile does not create missing parent folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

void writeBundle(const QString &path, const BundleSpec &spec)
{
    QJsonObject info{{u"CFBundleExecutable"_s, u"kalvoro"_s},
                     {u"CFBundleIdentifier"_s, spec.identifier},
                     {u"CFBundleShortVersionString"_s, spec.version},
                     {u"CFBundleVersion"_s, spec.build}};
    // Without a key in the spec the entry is left out altogether instead of being written empty.
    if (spec.publicKey)
        info.insert(QLatin1StringView(Updater::publicKeyInfoKey), *spec.publicKey);
    writeFile(path + u"/Contents/Info.json"_s, QJsonDocument(info).toJson());
    writeFile(path + u"/Contents/bin/kalvoro"_s, spec.executable, true);
    writeFile(path + u"/Contents/lib/libkalvoro-test.so.1.0"_s, "library of " + spec.version.toUtf8());
    // The target is relative, so the link still points inside the bundle after the folder is
    // packed, unpacked or moved.
    QFile::link(u"libkalvoro-test.so.1.0"_s, path + u"/Contents/lib/libkalvoro-test.so.1"_s);
}

void writeVersionOneRunning(const QString &path, const QString &program)
{
    BundleSpec one;
    one.version = u"1.0"_s;
    one.build = u"1"_s;
    writeBundle(path, one);
    // QFile::copy refuses to overwrite, so the script that writeBundle() put there has to go
    // first.
    QFile::remove(path + u"/Contents/bin/kalvoro"_s);
    ASSERT_TRUE(QFile::copy(program, path + u"/Contents/bin/kalvoro"_s));
}

std::map<std::string, std::string> snapshot(const QString &folder)
{
    std::map<std::string, std::string> out;
    const QDir base(folder);
    // Subdirectories without FollowSymlinks lists a link to a folder but does not descend into it.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const std::string name = base.relativeFilePath(info.filePath()).toStdString();
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be recorded as "folder" and a changed target would go unnoticed.
        if (info.isSymLink()) {
            char target[4096];
            // readlink() adds no terminating null and returns -1 on failure, so the string is
            // built from the length, with a failure counted as 0.
            const ssize_t n = ::readlink(QFile::encodeName(info.filePath()).constData(), target, sizeof target);
            out[name] = "link to " + std::string(target, size_t(std::max<ssize_t>(n, 0)));
        } else if (info.isDir()) {
            out[name] = "folder";
        } else {
            out[name] =
                (info.isExecutable() ? "executable " : "file ") +
                QCryptographicHash::hash(readFile(info.filePath()), QCryptographicHash::Sha256).toHex().toStdString();
        }
    }
    return out;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

UpdateManifest manifestFor(const QByteArray &archive, const QString &version, qint64 build,
                           const std::optional<QByteArray> &secretKey, const QString &downloadURL)
{
    UpdateManifest m;
    m.version = version;
    m.build = build;
    m.minSystemVersion = u"2.17"_s;
    m.notes = u"Котик стал быстрее."_s;
    m.publishedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 5, 7), Qt::UTC);
    m.downloadURL = downloadURL;
    // Digest, size and signature are taken from the same bytes, so a test that wants a mismatch
    // changes one field afterwards.
    m.sha256 = QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    m.size = archive.size();
    if (secretKey)
        m.signature = QString::fromLatin1(ed25519::sign(archive, *secretKey).toBase64());
    return m;
}

UnwritableFolder::UnwritableFolder(const QString &path) : m_path(path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::geteuid() == 0) {
        // Root ignores permission bits; only the immutable attribute stops it.
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        // The current flags are read before the new one is added, so attributes the folder already
        // has are kept.
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
        m_how = u"the immutable attribute"_s;
    } else {
        ::chmod(native.constData(), 0555);
        m_how = u"mode 0555"_s;
    }
    // The result is measured instead of inferred from the calls above: on a file system without
    // the attribute, root can still write and active() stays false.
    m_active = ::access(native.constData(), W_OK) != 0;
}

UnwritableFolder::~UnwritableFolder()
{
    const QByteArray native = QFile::encodeName(m_path);
    // The attribute must go before the chmod below, because an immutable folder refuses a mode
    // change, and before the temporary root is deleted.
    if (m_immutable) {
        const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    ::chmod(native.constData(), 0755);
}

void UpdateFixture::SetUp()
{
    ASSERT_TRUE(m_root.isValid());
    QDir().mkpath(root() + u"/home"_s);
    QDir().mkpath(root() + u"/config"_s);
    QDir().mkpath(temporary());
    qputenv("HOME", QFile::encodeName(root() + u"/home"_s));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root() + u"/config"_s));
    qputenv("TMPDIR", QFile::encodeName(temporary()));

    // The keys must exist before installVersionOne(), which writes the public one into the bundle.
    const ed25519::KeyPair keys = ed25519::generate();
    publicKey = keys.publicKey;
    secretKey = keys.secretKey;

    installVersionOne();
}

void UpdateFixture::installVersionOne()
{
    BundleSpec v1;
    v1.version = u"1.0"_s;
    v1.build = u"1"_s;
    v1.publicKey = QString::fromLatin1(publicKey.toBase64());
    writeBundle(installed(), v1);
    installedSnapshot = snapshot(installed());
}

QByteArray UpdateFixture::releaseArchive(const BundleSpec &spec)
{
    // The folder sits directly under root(), so a test comparing entriesOf(root()) has to take its
    // first listing after the release is built.
    const QString folder = root() + u"/release-"_s + QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-' +
                           QString::number(quintptr(&spec));
    const QString bundle = folder + u"/Kalvoro.app"_s;
    BundleSpec signedSpec = spec;
    // A key given in the spec is kept; otherwise the release carries the fixture's own.
    if (!signedSpec.publicKey)
        signedSpec.publicKey = QString::fromLatin1(publicKey.toBase64());
    writeBundle(bundle, signedSpec);
    // Signing comes after the last file is written and before packing, so that the archive holds
    // the signed state.
    bundle_signature::sign(bundle, secretKey);
    const QString zip = folder + u"/Kalvoro.zip"_s;
    release::packBundle(bundle, zip);
    return readFile(zip);
}

UpdateManifest UpdateFixture::manifestFor(const QByteArray &archive) const
{
    // Version 2.0 and build 2 equal the defaults of BundleSpec, so an archive made from a default
    // spec agrees with its manifest.
    return test::manifestFor(archive, u"2.0"_s, 2, secretKey, u"/files/Kalvoro-2.zip"_s);
}

void UpdateFixture::publish(const QByteArray &archive, const UpdateManifest &manifest)
{
    QJsonObject json{{u"version"_s, manifest.version},
                     {u"build"_s, manifest.build},
                     {u"min_system_version"_s, manifest.minSystemVersion},
                     {u"notes"_s, manifest.notes},
                     {u"published_at"_s, manifest.publishedAt.toString(Qt::ISODate)},
                     {u"download_url"_s, manifest.downloadURL},
                     {u"sha256"_s, manifest.sha256},
                     {u"size"_s, manifest.size}};
    // An unsigned manifest has no signature field at all, not an empty or null one.
    if (manifest.signature)
        json.insert(u"signature"_s, *manifest.signature);
    server.serve("GET", "/v1/app/linux/latest", ScriptedResponse::json(QJsonDocument(json).toJson().toStdString()));
    server.serve("GET", "/files/Kalvoro-2.zip", {200, {{"Content-Type", "application/zip"}}, archive.toStdString()});
}

void UpdateFixture::expectInstalledUntouched() const
{
    // Three places are compared: the bundle's content, the folder around it, where a staging
    // folder would show as a second entry, and the temporary folder.
    EXPECT_EQ(snapshot(installed()), installedSnapshot);
    EXPECT_EQ(entriesOf(applications()), QStringList{u"Kalvoro.app"_s});
    for (const QString &entry : entriesOf(temporary()))
        EXPECT_FALSE(entry.startsWith(u"Kalvoro"_s)) << "left in the temporary folder: " << entry.toStdString();
}

} // namespace kalvoro::test
