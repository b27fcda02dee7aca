/*
 * Finds a newer release, downloads and checks it, and swaps it with the installed bundle. check
 * returns a manifest worth offering; download turns that manifest into an unpacked, verified
 * bundle in a private working folder and returns its path. The caller then owns that bundle and
 * ends with install, discard or keepInDownloads, each of which also clears the working folder;
 * relaunch follows a successful install. The coroutines work on a copy of the updater, and the
 * heavy checks run on the thread pool with exceptions carried back to the awaiting side.
 */
#include "Updater.h"

#include "AppBundle.h"
#include "BundleSignature.h"
#include "Downloader.h"
#include "Ed25519.h"
#include "Sha256.h"
#include "UpdateError.h"
#include "ZipExtractor.h"
#include "files/FileError.h"
#include "server/ReplyActivity.h"
#include "json/JsonSchema.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// A transfer timeout counts time without progress, not the length of the whole request.
constexpr int checkTimeoutMs = 20'000;
// tidyWorkingFolder recognises a working folder by this prefix and the name below, so creation and
// cleanup must keep using the same constants.
constexpr auto workingFolderPrefix = "Kalvoro-update-";
constexpr auto unpackedName = "unpacked";

// Deferred deletion, because a coroutine can be resumed from within its object's own signal, where
// deleting the object directly would pull it from under the caller.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The result of work done on the global thread pool, its exception included.
template <class T>
struct PoolOutcome
{
    std::optional<T> value;
    std::exception_ptr error;

    // Call once: the value is moved out. Without an error the value is always set.
    T get()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

// A plain function, not a coroutine: GCC 12 destroys a lambda passed by value to a coroutine twice.
template <class F>
auto onThreadPool(F work) -> QFuture<PoolOutcome<std::invoke_result_t<F>>>
{
    using Outcome = PoolOutcome<std::invoke_result_t<F>>;
    return QtConcurrent::run([work = std::move(work)]() -> Outcome {
        // Caught on the worker and carried as an exception_ptr, because QFuture would replace an
        // exception not derived from QException with QUnhandledException and lose its type.
        try {
            return {work(), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
}

// Removes a file, link or whole folder; links are removed, never followed.
void removeItem(const QString &path)
{
    // Cleanup is best effort: a missing path is not an error, and a failure to delete is not
    // reported.
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(path).toStdString(), ignored);
}

// The private folder one download works in. Beside the bundle when possible, so the new
// bundle is on the same file system and can be exchanged atomically; else in the temporary
// folder. Removed on failure unless released.
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString &bundlePath)
    {
        const QString name =
            QLatin1StringView(workingFolderPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The leading dot hides the folder from ordinary listings. For a bundle at
        // /opt/Kalvoro.app the folder becomes /opt/.Kalvoro-update- followed by a random id.
        const QString beside = QFileInfo(bundlePath).absolutePath() + u"/."_s + name;
        // Fails when the bundle's parent folder is not writable, which leads to the temporary
        // folder below.
        if (QDir().mkdir(beside, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            m_path = beside;
            return;
        }
        const QString temporary = QDir::tempPath() + u'/' + name;
        if (!QDir().mkpath(temporary))
            throw FileError(u"не удалось создать папку %1"_s.arg(temporary));
        m_path = temporary;
    }
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;
    ~WorkingFolder()
    {
        if (!m_path.isEmpty())
            removeItem(m_path);
    }

    QString path() const { return m_path; }
    // Hands the folder over to the caller: an empty path makes the destructor do nothing.
    void release() { m_path.clear(); }

private:
    QString m_path;
};

// After the new bundle has left its working folder: removes the folder when nothing else
// is in it. Only folders that look like ours are touched.
void tidyWorkingFolder(const QString &appPath)
{
    // Expects the layout download creates: working folder, then "unpacked", then the bundle.
    const QFileInfo unpacked(QFileInfo(appPath).absolutePath());
    const QFileInfo folder(unpacked.absolutePath());
    // Uses contains instead of a prefix test because the folder beside the bundle starts with a
    // dot and the temporary one does not.
    if (unpacked.fileName() != QLatin1StringView(unpackedName) ||
        !folder.fileName().contains(QLatin1StringView(workingFolderPrefix)))
        return;
    // The inner folder goes first; rmdir refuses a folder that is not empty, so leftover content
    // keeps both in place.
    QDir().rmdir(unpacked.absoluteFilePath());
    QDir().rmdir(folder.absoluteFilePath());
}

// A rename, or a copy and removal across file systems.
bool moveItem(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::rename(source.constData(), target.constData()) == 0)
        return true;
    // Only a move across file systems is worth retrying as a copy; any other error would stop the
    // copy too or needs to be reported.
    if (errno != EXDEV)
        return false;
    std::error_code ec;
    // Links are copied as links. Following them would turn them into files and the bundle would no
    // longer match its signed listing.
    std::filesystem::copy(source.toStdString(), target.toStdString(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    // A partial copy is removed and the source is kept, so a failed move leaves the bundle where
    // it was.
    if (ec) {
        removeItem(to);
        return false;
    }
    removeItem(from);
    return true;
}

} // namespace

Updater::Updater(QNetworkAccessManager *network, QUrl serverURL, AppVersion current, QString bundlePath,
                 QString bundleID, std::optional<QString> publicKey)
    : m_network(network), m_serverURL(std::move(serverURL)), m_current(std::move(current)),
      m_bundlePath(std::move(bundlePath)), m_bundleID(std::move(bundleID)), m_publicKey(std::move(publicKey))
{}

// Gives no updater when the running copy lacks a usable version, an identifier or the .app suffix,
// since later steps compare against the first two and replace the bundle as a folder.
std::optional<Updater> Updater::fromBundle(QNetworkAccessManager *network, const QUrl &serverURL,
                                           const AppBundle &bundle)
{
    const auto current = AppVersion::bundle(bundle);
    if (!current)
        return std::nullopt;
    const auto identifier = bundle.identifier();
    if (!identifier)
        return std::nullopt;
    if (QFileInfo(bundle.path()).suffix() != u"app"_s)
        return std::nullopt;
    std::optional<QString> key;
    const QString stored = bundle.info().value(QLatin1StringView(publicKeyInfoKey)).toString();
    // Without a stored key the optional stays empty, and the later checks cover sizes, digests and
    // the listing but no signatures.
    if (!stored.isEmpty())
        key = stored;
    return Updater(network, serverURL, *current, bundle.path(), *identifier, key);
}

QUrl Updater::manifestURL() const
{
    QUrl url = m_serverURL;
    QString path = url.path();
    // A server path of "/api" and one of "/api/" both give "/api/" followed by manifestPath.
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QLatin1StringView(manifestPath));
    return url;
}

QCoro::Task<std::optional<UpdateManifest>> Updater::check() const
{
    // The copy lives in the coroutine frame, so the updater this was called on may be gone by the
    // time the coroutine resumes. Use self, not this, after a co_await.
    const Updater self = *this;
    QNetworkRequest request(self.manifestURL());
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(checkTimeoutMs);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(self.m_network->get(request));
    // Qt holds no more than this between reads, so an endless answer never fills memory.
    reply->setReadBufferSize(64 * 1024);
    const auto statusOf = [&reply] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); };
    // Waits just for the status line, so a 404 or an error status is answered without reading the
    // body.
    while (!reply->isFinished() && !statusOf().isValid()) {
        api::ReplyActivity activity(reply.get());
        co_await activity;
    }

    const QVariant status = statusOf();
    // Nothing here cancels the check but its transfer timeout.
    const auto failure = [&reply, &self] {
        const auto code =
            reply->error() == QNetworkReply::OperationCanceledError ? QNetworkReply::TimeoutError : reply->error();
        return UpdateError::offline(code, ask(self.m_reachability));
    };
    if (!status.isValid()) {
        // With no status there was either a transport failure or, without an error, an answer that
        // was not HTTP.
        if (reply->error() != QNetworkReply::NoError)
            throw failure();
        throw UpdateError::server(0);
    }
    // The service has no release to offer, which the caller sees in the same way as being up to
    // date.
    if (status.toInt() == 404)
        co_return std::nullopt;
    if (status.toInt() != 200)
        throw UpdateError::server(status.toInt());

    // Taken as it arrives and refused once past the cap, not after the whole answer is in.
    QByteArray body;
    while (true) {
        if (const qint64 available = reply->bytesAvailable(); available > 0) {
            // Reads at most one byte past the cap, and that byte is what reveals an oversized
            // answer: if the cap were 100, a body of 100 would pass and one of 101 would be
            // refused.
            body += reply->read(std::min(available, maxManifestBytes + 1 - body.size()));
            if (body.size() > maxManifestBytes) {
                reply->abort();
                throw UpdateError::badManifest();
            }
            // Buffered bytes are drained before isFinished is looked at, so data that arrived
            // together with the end of the reply is not lost.
            continue;
        }
        if (reply->isFinished())
            break;
        api::ReplyActivity activity(reply.get());
        co_await activity;
    }
    // A connection that breaks midway also finishes the reply, so the error is checked before a
    // truncated body can be decoded.
    if (reply->error() != QNetworkReply::NoError)
        throw failure();

    UpdateManifest manifest;
    try {
        manifest = UpdateManifest::decode(body);
    } catch (const json::DecodingError &) {
        throw UpdateError::badManifest();
    }
    // The offer must be strictly newer: for a running 1.4 (57), a published 1.4.0 (57) is equal
    // and gives nothing, while 1.4.0 (58) is offered. A release that needs a newer glibc is passed
    // over silently.
    if (!(self.m_current < manifest.appVersion() && manifest.runs(SystemVersion::current())))
        co_return std::nullopt;
    // An address the download would refuse: better no offer than one that cannot be had.
    if (!manifest.resolvedDownloadURL(self.manifestURL()))
        throw UpdateError::badManifest();
    co_return manifest;
}

QCoro::Task<QString> Updater::download(UpdateManifest manifest, Progress progress, CancelToken token) const
{
    // As in check, the copy outlives the caller's updater; the worker below gets its own copy as
    // well.
    const Updater self = *this;
    // A system-randomised read-only location; replacing it would not last.
    if (self.m_bundlePath.contains(u"/AppTranslocation/"_s))
        throw UpdateError::translocated();
    const auto address = manifest.resolvedDownloadURL(self.manifestURL());
    if (!address)
        throw UpdateError::badManifest();

    // Until release is called, every throw below removes this folder with everything in it.
    WorkingFolder folder(self.m_bundlePath);
    const QString zip = folder.path() + u"/update.zip"_s;
    QString downloaded;
    {
        // Downloader creates its file exclusively, so the path must not exist yet.
        const QString partial =
            folder.path() + u"/Kalvoro-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".zip"_s;
        const std::unique_ptr<Downloader, DeleteLater> downloader(new Downloader(
            self.m_network, *address, partial, manifest.size, std::move(progress), token, self.m_reachability));
        downloaded = co_await *downloader;
    }
    // QFile::rename does not overwrite, so the target has to be cleared first.
    QFile::remove(zip);
    if (!QFile::rename(downloaded, zip))
        throw FileError(u"не удалось переместить %1 в %2"_s.arg(downloaded, zip));

    const QString unpacked = folder.path() + u'/' + QLatin1StringView(unpackedName);
    // The limit grows with the archive: were the ratio 10, an archive of 5 MB could unpack to 50
    // MB. Comparing by division first avoids overflow in the product; a size too large for it gets
    // the largest qint64 as its limit.
    const qint64 maxUnpacked = manifest.size > std::numeric_limits<qint64>::max() / maxUnpackedRatio
                                   ? std::numeric_limits<qint64>::max()
                                   : manifest.size * maxUnpackedRatio;
    // Everything is captured by value, so the worker does not touch the coroutine's locals. The
    // archive is verified before it is unpacked, and the bundle's own identity, version and
    // listing are checked after that.
    auto checked = onThreadPool([self, manifest, zip, unpacked, maxUnpacked] {
        verify(zip, manifest, self.m_publicKey);
        removeItem(unpacked);
        extractZip(zip, unpacked, maxUnpacked);
        QFile::remove(zip);
        // Hidden and System make hidden entries and dangling links count too, so the test for
        // exactly one bundle sees everything that matches.
        const QStringList apps = QDir(unpacked).entryList({u"*.app"_s}, QDir::AllEntries | QDir::Hidden | QDir::System |
                                                                            QDir::NoDotAndDotDot | QDir::CaseSensitive);
        if (apps.size() != 1)
            throw UpdateError::badBundle(u"в архиве нет Kalvoro.app"_s);
        const QString found = unpacked + u'/' + apps.first();
        self.checkBundle(found, manifest);
        return found;
    });
    PoolOutcome<QString> outcome = co_await checked;
    // Rethrows here whatever the worker threw, with folder still owning the files.
    const QString app = outcome.get();
    // The download may have been cancelled while the archive was checked.
    if (token.isCancelled())
        throw UpdateError::offline(Downloader::cancelledText());
    // From here the caller owns the bundle and its folder.
    folder.release();
    co_return app;
}

// Checks from cheap to costly: size, digest, then signature. A file that cannot be opened or
// mapped counts as corrupted, like one with the wrong content.
void Updater::verify(const QString &zipPath, const UpdateManifest &manifest, const std::optional<QString> &publicKey)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        throw UpdateError::corrupted();
    const qint64 size = file.size();
    if (size != manifest.size)
        throw UpdateError::corrupted();

    // The archive is read in place, mapped, never copied onto the heap.
    QByteArrayView bytes;
    // An empty range cannot be mapped, so an empty file keeps the null view and is still hashed.
    // The mapping lasts only as long as file is open, which bounds the use of bytes.
    if (size > 0) {
        uchar *mapped = file.map(0, size);
        if (!mapped)
            throw UpdateError::corrupted();
        ::madvise(mapped, size_t(size), MADV_SEQUENTIAL);
        bytes = QByteArrayView(mapped, size);
    }
    const QByteArray digest = sha256(bytes).toHex();
    // toHex gives lower case, so the manifest's digest is lowered to match either spelling.
    if (QString::fromLatin1(digest) != manifest.sha256.toLower())
        throw UpdateError::corrupted();

    if (!publicKey)
        return;
    const auto key = ed25519::fromBase64(*publicKey);
    // Decoding does not check the length, so a key that is valid Base64 but not 32 bytes is
    // refused here.
    if (!key || key->size() != ed25519::publicKeySize)
        throw UpdateError::badSignature();
    // Once a key is configured, a missing signature is refused just like one that is wrong or
    // undecodable.
    const auto signature = manifest.signature ? ed25519::fromBase64(*manifest.signature) : std::nullopt;
    if (!signature || !ed25519::verify(bytes, *signature, *key))
        throw UpdateError::badSignature();
}

void Updater::checkBundle(const QString &appPath, const UpdateManifest &manifest) const
{
    const auto bundle = AppBundle::open(appPath);
    if (!bundle || bundle->identifier() != m_bundleID)
        throw UpdateError::badBundle(u"это не Kalvoro"_s);
    const auto version = AppVersion::bundle(*bundle);
    // Compared as versions, not text: "1.4" inside matches an announced "1.4.0" as long as the
    // builds are equal. A mismatch could otherwise install something older than what was offered.
    if (!version || *version != manifest.appVersion())
        throw UpdateError::badBundle(u"версия внутри не совпадает с объявленной "_s + manifest.version);
    // The listing is signed with the key of the running copy, never one the new bundle brings.
    std::optional<QByteArray> key;
    if (m_publicKey) {
        key = ed25519::fromBase64(*m_publicKey);
        if (!key)
            throw UpdateError::badBundle(u"повреждена подпись приложения"_s);
    }
    if (!bundle_signature::verify(bundle->path(), key))
        throw UpdateError::badBundle(u"повреждена подпись приложения"_s);
}

void Updater::install(const QString &appPath) const
{
    const QFileInfo parent(QFileInfo(m_bundlePath).absolutePath());
    // Swapping a bundle changes entries of its parent folder, so write access is needed there.
    // AT_EACCESS tests the effective user, the one the rename will run as.
    if (::faccessat(AT_FDCWD, QFile::encodeName(parent.absoluteFilePath()).constData(), W_OK, AT_EACCESS) != 0) {
        const QString name = parent.fileName();
        // The root folder has an empty file name, so its full path is shown instead.
        throw UpdateError::notWritable(name.isEmpty() ? parent.absoluteFilePath() : name);
    }
    // One step: either the new bundle is in place and the old one where the new one was, or
    // nothing moved.
    if (::renameat2(AT_FDCWD, QFile::encodeName(appPath).constData(), AT_FDCWD,
                    QFile::encodeName(m_bundlePath).constData(), RENAME_EXCHANGE) != 0)
        throw UpdateError::failed(systemError(errno));
    // After the exchange this path holds the replaced version, so the old bundle is deleted here,
    // not the new one.
    removeItem(appPath);
    tidyWorkingFolder(appPath);
}

void Updater::discard(const QString &appPath)
{
    removeItem(appPath);
    tidyWorkingFolder(appPath);
}

std::optional<QString> Updater::keepInDownloads(const QString &appPath)
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty() || !QDir().mkpath(downloads))
        return std::nullopt;
    const QString target = downloads + u'/' + QFileInfo(appPath).fileName();
    // An earlier copy of the same name is removed first, because rename cannot replace a folder
    // that is not empty.
    removeItem(target);
    // On failure the bundle is still at appPath, so the caller can still discard it.
    if (!moveItem(appPath, target))
        return std::nullopt;
    tidyWorkingFolder(appPath);
    return target;
}

void Updater::relaunch() const
{
    // Opened afresh from disk, so after install the executable's name comes from the new version.
    const auto bundle = AppBundle::open(m_bundlePath);
    const auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable)
        throw FileError(u"в %1 не указан исполняемый файл"_s.arg(m_bundlePath));
    QProcess shell;
    shell.setProgram(u"/bin/sh"_s);
    // In the script $1 is this process's id and $2 the executable; the name before them becomes
    // $0. kill -0 sends no signal and only tests whether the process exists, so the shell polls
    // every 0.2 seconds and starts the new copy once this one has exited. Passing the path as an
    // argument keeps spaces and quotes in it from being interpreted.
    shell.setArguments({u"-c"_s, u"while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\""_s,
                        u"kalvoro-relaunch"_s, QString::number(QCoreApplication::applicationPid()), *executable});
    // Detached, so the shell survives this process. The caller still has to quit the application,
    // or the shell goes on waiting.
    if (!shell.startDetached())
        throw FileError(shell.errorString());
}

} // namespace kalvoro
