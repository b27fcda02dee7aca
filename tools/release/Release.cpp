/*
 * Prepares an app bundle for publishing: creates and loads Ed25519 keys, writes the public key
 * into the bundle's info file, signs the bundle, and builds the manifest that describes the zipped
 * release. The functions share no state and pass keys and paths through their arguments.
 * makeManifest() reads the version from the bundle folder but takes hash, size and signature from
 * the zip, so both must be final before it is called. Errors found here are thrown as
 * std::runtime_error with a message for the operator.
 */
#include "Release.h"

#include "files/AtomicFile.h"
#include "server/WireRecords.h"
#include "update/AppBundle.h"
#include "update/AppVersion.h"
#include "update/BundleSignature.h"
#include "update/Ed25519.h"
#include "update/Sha256.h"
#include "update/Updater.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro::release {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

QString infoPath(const QString &bundlePath)
{
    return bundlePath + u'/' + QLatin1StringView(AppBundle::infoPath);
}

// Surrounding whitespace is dropped because generateKeys() ends the file with a newline. The key
// must have the right length and also yield a public key. The error names only the source, never
// the text that was read.
QByteArray decodeSecretKey(const QByteArray &text, const QString &source)
{
    const auto key = ed25519::fromBase64(QString::fromLatin1(text.trimmed()));
    if (!key || key->size() != ed25519::secretKeySize || !ed25519::publicKeyOf(*key))
        fail(u"%1 does not hold an Ed25519 secret key in Base64"_s.arg(source));
    return *key;
}

// Versions of GLIBC_x.y.z symbol versions one ELF file needs, read from its version-needs
// section; empty for anything that is not a 64-bit ELF file.
QList<AppVersion> glibcVersionsNeeded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < qint64(sizeof(Elf64_Ehdr)))
        return {};
    const qint64 size = file.size();
    const uchar *base = file.map(0, size);
    if (!base)
        return {};
    // Compares the length with the room left after the offset, because adding the two could wrap
    // around. With a size of 100, offset 90 and length 20 fail, since only 10 bytes remain.
    const auto inside = [size](quint64 offset, quint64 length) {
        return offset <= quint64(size) && length <= quint64(size) - offset;
    };
    Elf64_Ehdr header;
    // Records are copied out of the mapping because their offsets come from the file and need not
    // be aligned for the struct.
    std::memcpy(&header, base, sizeof header);
    // Once the whole section table is known to lie inside the file, section() can read any index
    // below e_shnum without a further check.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) ||
        !inside(header.e_shoff, quint64(header.e_shnum) * sizeof(Elf64_Shdr)))
        return {};
    const auto section = [&](unsigned index) {
        Elf64_Shdr s;
        std::memcpy(&s, base + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof s);
        return s;
    };

    QList<AppVersion> out;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr needs = section(i);
        if (needs.sh_type != SHT_GNU_verneed || needs.sh_link >= header.e_shnum ||
            !inside(needs.sh_offset, needs.sh_size))
            continue;
        const Elf64_Shdr strings = section(needs.sh_link);
        if (!inside(strings.sh_offset, strings.sh_size))
            continue;
        // Stops at the terminating zero or at the end of the string section, so an unterminated
        // name cannot lead past it.
        const auto name = [&](quint64 offset) -> QByteArray {
            if (offset >= strings.sh_size)
                return {};
            const char *start = reinterpret_cast<const char *>(base + strings.sh_offset + offset);
            return QByteArray(start, qstrnlen(start, size_t(strings.sh_size - offset)));
        };
        // The section holds a chain of records, one per needed library, each with its own chain of
        // needed versions. Each offset counts from the start of the record that holds it. Both
        // loops are bounded by the stated counts and by the file size, so a damaged chain still
        // ends.
        quint64 at = needs.sh_offset;
        for (unsigned n = 0; n < needs.sh_info && inside(at, sizeof(Elf64_Verneed)); ++n) {
            Elf64_Verneed need;
            std::memcpy(&need, base + at, sizeof need);
            quint64 auxAt = at + need.vn_aux;
            for (unsigned a = 0; a < need.vn_cnt && inside(auxAt, sizeof(Elf64_Vernaux)); ++a) {
                Elf64_Vernaux aux;
                std::memcpy(&aux, base + auxAt, sizeof aux);
                const QByteArray version = name(aux.vna_name);
                // "GLIBC_2.34" gives "2.34". The digit test leaves out GLIBC_PRIVATE, which names
                // no version, and the underscore keeps GLIBCXX_ names out.
                if (version.startsWith("GLIBC_") && version.size() > 6 && std::isdigit(uchar(version.at(6))))
                    out.append({QString::fromLatin1(version.mid(6)), 0});
                // A zero offset marks the last entry. Following it would read the same entry
                // again.
                if (aux.vna_next == 0)
                    break;
                auxAt += aux.vna_next;
            }
            if (need.vn_next == 0)
                break;
            at += need.vn_next;
        }
    }
    return out;
}

} // namespace

// Returns the public key in Base64. The secret key goes only into the file.
QString generateKeys(const QString &secretKeyFile)
{
    const ed25519::KeyPair pair = ed25519::generate();
    const QByteArray path = QFile::encodeName(secretKeyFile);
    // Created private and new: a key is never written over another or readable by others.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(u"cannot create %1: %2"_s.arg(secretKeyFile, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray text = pair.secretKey.toBase64() + '\n';
    // A short write counts as a failure too, since part of a key is useless.
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    // The file is closed whether or not the write worked, and close() can itself report a late
    // write error. Removing the broken file matters because O_EXCL would refuse the same path on
    // the next attempt.
    if (::close(fd) != 0 || !written) {
        ::unlink(path.constData());
        fail(u"cannot write %1"_s.arg(secretKeyFile));
    }
    return QString::fromLatin1(pair.publicKey.toBase64());
}

// A named file takes precedence over the environment variable. An unset or empty variable means no
// key and gives nullopt, while one with unusable content throws.
std::optional<QByteArray> loadSecretKey(const std::optional<QString> &secretKeyFile)
{
    if (secretKeyFile) {
        QFile file(*secretKeyFile);
        if (!file.open(QIODevice::ReadOnly))
            fail(u"cannot read %1: %2"_s.arg(*secretKeyFile, file.errorString()));
        return decodeSecretKey(file.readAll(), *secretKeyFile);
    }
    const QByteArray variable = qgetenv(secretKeyVariable);
    if (variable.isEmpty())
        return std::nullopt;
    return decodeSecretKey(variable, QLatin1StringView(secretKeyVariable));
}

QString publicKeyBase64(const QByteArray &secretKey)
{
    const auto key = ed25519::publicKeyOf(secretKey);
    if (!key)
        fail(u"not an Ed25519 secret key"_s);
    return QString::fromLatin1(key->toBase64());
}

void setPublicKey(const QString &bundlePath, const QString &publicKey)
{
    // Checked before the info file is touched, so a bad key leaves the bundle unchanged.
    const auto raw = ed25519::fromBase64(publicKey);
    if (!raw || raw->size() != ed25519::publicKeySize)
        fail(u"the public key must be 32 bytes in Base64"_s);
    QFile in(infoPath(bundlePath));
    if (!in.open(QIODevice::ReadOnly))
        fail(u"cannot read %1: %2"_s.arg(in.fileName(), in.errorString()));
    QJsonParseError error;
    QJsonObject info = QJsonDocument::fromJson(in.readAll(), &error).object();
    if (error.error != QJsonParseError::NoError)
        fail(u"%1 is not a JSON object"_s.arg(in.fileName()));
    // Replaces an earlier key if there is one and keeps the other entries.
    info.insert(QLatin1StringView(Updater::publicKeyInfoKey), publicKey);
    if (const std::optional<QString> failure =
            writeAtomically(in.fileName(), QJsonDocument(info).toJson(QJsonDocument::Indented)))
        fail(u"cannot write %1: %2"_s.arg(in.fileName(), *failure));
}

void signBundle(const QString &bundlePath, const QByteArray &secretKey)
{
    try {
        bundle_signature::sign(bundlePath, secretKey);
    } catch (const std::exception &e) {
        // Adds the bundle's path to whatever reason the signing gave.
        fail(u"cannot sign %1: %2"_s.arg(bundlePath, QString::fromUtf8(e.what())));
    }
}

// The highest glibc version that any file in the bundle asks for, or an empty string when none
// asks for one. All files are examined, whatever their names, and those that are not 64-bit ELF
// add nothing.
QString requiredGlibc(const QString &bundlePath)
{
    std::optional<AppVersion> highest;
    QDirIterator it(bundlePath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // A link's target is either visited as a file of its own or lies outside the bundle.
        if (it.fileInfo().isSymLink())
            continue;
        for (const AppVersion &v : glibcVersionsNeeded(it.filePath()))
            if (!highest || *highest < v)
                highest = v;
    }
    return highest ? highest->version : QString();
}

QByteArray makeManifest(const ManifestInput &input)
{
    const auto bundle = AppBundle::open(input.bundlePath);
    const auto version = bundle ? AppVersion::bundle(*bundle) : std::nullopt;
    if (!version)
        fail(u"%1 has no usable CFBundleShortVersionString and CFBundleVersion"_s.arg(input.bundlePath));

    QFile zip(input.zipPath);
    if (!zip.open(QIODevice::ReadOnly))
        fail(u"cannot read %1: %2"_s.arg(input.zipPath, zip.errorString()));
    const qint64 size = zip.size();
    // An empty file cannot be mapped, so it is handled as an empty view instead of an error.
    const uchar *mapped = size > 0 ? zip.map(0, size) : nullptr;
    if (size > 0 && !mapped)
        fail(u"cannot map %1"_s.arg(input.zipPath));
    // The view does not own the bytes: `zip` has to stay open until both the hash and the
    // signature have been computed.
    const QByteArrayView bytes(mapped, size);

    // The service publishes the manifest as its release record, and the updater reads that.
    AppRelease manifest;
    manifest.version = version->version;
    manifest.build = version->build;
    // value_or() evaluates its argument first, so the bundle is scanned even when a minimum
    // version was given.
    manifest.minSystemVersion = input.minSystemVersion.value_or(requiredGlibc(input.bundlePath));
    manifest.notes = input.notes;
    manifest.publishedAt = input.publishedAt;
    manifest.downloadUrl = input.downloadURL;
    manifest.sha256 = QString::fromLatin1(sha256(bytes).toHex());
    manifest.size = size;
    // The signature covers the bytes of the zip, not the manifest's other fields. Without a key
    // the field is left as it was.
    if (input.secretKey)
        manifest.signature = QString::fromLatin1(ed25519::sign(bytes, *input.secretKey).toBase64());
    return json::encode(manifest);
}

} // namespace kalvoro::release
