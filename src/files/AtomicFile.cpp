#include "AtomicFile.h"

#include "FileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes `fd` after a failure; returns that failure's errno.
int closeAfterFailure(int fd)
{
    const int error = errno;
    ::close(fd);
    return error;
}

// Writes all of `bytes`; false with errno set when the system took less.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A new, empty file beside `path` that no one else has opened; -1 with errno set.
int createTemporary(const QByteArray &path, QByteArray &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(name.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

std::optional<QString> writeAtomically(const QString &path, QByteArrayView bytes)
{
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary;
    const int fd = createTemporary(target, temporary);
    if (fd < 0)
        return reason(errno);

    // A replaced file keeps its permissions (a 0600 file must not become readable by all).
    // Best effort: some file systems have no permissions to keep.
    struct stat old
    {};
    if (::stat(target.constData(), &old) == 0)
        static_cast<void>(::fchmod(fd, old.st_mode & 07777));
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) {
        const int error = closeAfterFailure(fd);
        ::unlink(temporary.constData());
        return reason(error);
    }
    // Some file systems report a failed write-back only here.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return reason(error);
    }
    if (std::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return reason(error);
    }

    // The new name is durable only once the folder is on disk too.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // A folder that cannot be opened for reading, or a file system without folder syncs, is
    // left as it is.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return std::nullopt;
    if (::fsync(dir) != 0 && errno != EINVAL)
        return reason(closeAfterFailure(dir));
    ::close(dir);
    return std::nullopt;
}

void writeUserFile(const QString &path, QByteArrayView bytes)
{
    // Name the missing folder rather than the temporary file the write would report.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        throw FileError(u"Папка «%1» не найдена"_s.arg(QDir::toNativeSeparators(folder)));
    if (const std::optional<QString> failure = writeAtomically(path, bytes))
        throw FileError(u"Не удалось записать «%1»: %2"_s.arg(QDir::toNativeSeparators(path), *failure));
}

} // namespace kalvoro
