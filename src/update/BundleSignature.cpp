/*
 * Builds a JSON listing of a bundle folder, then signs that listing or checks a bundle against the
 * stored one. describe walks the folder and does all the hashing; sign stores its output together
 * with a signature of the same bytes, and verify calls it again to compare the folder with what
 * was stored. Because both sides go through describe, a change to the entry format makes bundles
 * signed earlier stop matching. Failures leave describe and sign as exceptions, while verify turns
 * them into false.
 */
#include "BundleSignature.h"

#include "Ed25519.h"
#include "files/AtomicFile.h"
#include "files/FileError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>
#include <filesystem>
#include <map>
#include <system_error>

using namespace Qt::StringLiterals;
namespace fs = std::filesystem;

namespace kalvoro::bundle_signature {

namespace {

QString fromPath(const fs::path &p)
{
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}

QByteArray sha256Hex(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the device in chunks, so a large file is never held in memory whole; it
    // returns false when a read fails partway.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw FileError(u"не удалось прочитать %1: %2"_s.arg(path, file.errorString()));
    return hash.result().toHex();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"не удалось прочитать %1: %2"_s.arg(path, file.errorString()));
    return file.readAll();
}

void write(const QString &path, QByteArrayView bytes)
{
    if (const std::optional<QString> failure = writeAtomically(path, bytes))
        throw FileError(u"не удалось записать %1: %2"_s.arg(path, *failure));
}

} // namespace

QByteArray describe(const QString &bundlePath)
{
    const fs::path root(QFile::encodeName(bundlePath).toStdString());
    std::error_code ec;
    // Sorted by path so the listing does not depend on directory order.
    std::map<QString, QJsonObject> entries;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path &p = it->path();
        // Keys are relative to the bundle root, so the listing still matches after the bundle is
        // moved or renamed.
        const QString relative = fromPath(p.lexically_relative(root));
        // These two are written after the listing is computed, so they cannot appear in it.
        if (relative == QLatin1StringView(resourcesPath) || relative == QLatin1StringView(signaturePath))
            continue;
        // Looks at the link itself, not its target: a link to a folder must be recorded as a link
        // instead of being skipped as a directory.
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(status))
            continue;
        QJsonObject entry;
        if (fs::is_symlink(status)) {
            const fs::path target = fs::read_symlink(p, ec);
            if (ec)
                break;
            entry.insert(u"symlink"_s, fromPath(target));
        } else if (fs::is_regular_file(status)) {
            entry.insert(u"sha256"_s, QString::fromLatin1(sha256Hex(fromPath(p))));
            if ((status.permissions() & fs::perms::owner_exec) != fs::perms::none)
                entry.insert(u"executable"_s, true);
        } else {
            throw FileError(u"%1 — не файл, не папка и не ссылка"_s.arg(relative));
        }
        entries.emplace(relative, entry);
    }
    // Errors from opening the folder, stepping the iterator and the breaks inside the loop all end
    // up here, so a partial listing is never returned.
    if (ec)
        throw FileError(u"не удалось прочитать %1: %2"_s.arg(bundlePath, QString::fromStdString(ec.message())));

    QJsonObject files;
    for (const auto &[path, entry] : entries)
        files.insert(path, entry);
    return QJsonDocument(QJsonObject{{u"files"_s, files}}).toJson(QJsonDocument::Indented);
}

void sign(const QString &bundlePath, QByteArrayView secretKey)
{
    const QByteArray listing = describe(bundlePath);
    // Signing comes before both writes, so a malformed key throws while the files on disk are
    // still untouched.
    const QByteArray signature = ed25519::sign(listing, secretKey);
    write(bundlePath + u'/' + QLatin1StringView(resourcesPath), listing);
    write(bundlePath + u'/' + QLatin1StringView(signaturePath), signature);
}

bool verify(const QString &bundlePath, const std::optional<QByteArray> &publicKey)
{
    try {
        const QByteArray listing = readAll(bundlePath + u'/' + QLatin1StringView(resourcesPath));
        if (publicKey) {
            const QByteArray signature = readAll(bundlePath + u'/' + QLatin1StringView(signaturePath));
            // The signature covers the raw stored bytes, so it is checked before they are parsed.
            if (!ed25519::verify(listing, signature, *publicKey))
                return false;
        }
        QJsonParseError error;
        const QJsonDocument stored = QJsonDocument::fromJson(listing, &error);
        if (error.error != QJsonParseError::NoError || !stored.isObject())
            return false;
        // Parsed objects are compared, not text, so whitespace and key order in the stored listing
        // do not matter.
        return stored.object() == QJsonDocument::fromJson(describe(bundlePath)).object();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace kalvoro::bundle_signature
