#include "SecretStore.h"

#include "files/BoundedRead.h"
#include "files/PrivateFolders.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvoro::secrets {

namespace {

// A token file is a few hundred bytes; anything much larger is not one.
constexpr qint64 maxSecretBytes = 64 * 1024;

// The folders made 0700, and the last one made 0700 even when it existed (another part of
// the application may have made it first, with another mode).
bool makePrivateFolderNarrowed(const QString &directory)
{
    return makePrivateFolders(directory) &&
           ::chmod(QFile::encodeName(QDir::cleanPath(QDir(directory).absolutePath())).constData(), S_IRWXU) == 0;
}

} // namespace

ProtectedFileStore::ProtectedFileStore(QString directory) : m_directory(std::move(directory)) {}

QString ProtectedFileStore::path(const QString &name) const
{
    return QDir(m_directory).filePath(name);
}

SecretStore::ReadResult ProtectedFileStore::readNow(const QString &name) const
{
    // Never blocks on a pipe or reads a device where the file belongs.
    BoundedRead file = readRegularFile(path(name), maxSecretBytes, Symlinks::refuse);
    if (!file.isOK())
        return {Status::notFound, {}};
    return {Status::found, std::move(file.bytes)};
}

bool ProtectedFileStore::writeNow(const QString &name, const QByteArray &secret) const
{
    makePrivateFolderNarrowed(m_directory); // a failure shows at the open below
    const QByteArray native = QFile::encodeName(path(name));
    // Created with 0600 before anything is written; an existing file with a wider mode is
    // narrowed before the secret goes in.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return false;
    }
    qsizetype written = 0;
    while (written < secret.size()) {
        const ssize_t n = ::write(fd, secret.constData() + written, static_cast<size_t>(secret.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced && written == secret.size();
}

bool ProtectedFileStore::removeNow(const QString &name) const
{
    return QFile::remove(path(name)) || !QFile::exists(path(name));
}

QCoro::Task<SecretStore::ReadResult> ProtectedFileStore::read(QString name)
{
    ReadResult result = readNow(name);
    co_return result;
}

QCoro::Task<bool> ProtectedFileStore::write(QString name, QByteArray secret)
{
    co_return writeNow(name, secret);
}

QCoro::Task<bool> ProtectedFileStore::remove(QString name)
{
    co_return removeNow(name);
}

} // namespace kalvoro::secrets
