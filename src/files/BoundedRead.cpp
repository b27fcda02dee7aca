/*
 * Reads a file through a single descriptor, so the type check, the size check and the reading all
 * concern the same file even if the path is replaced meanwhile. The size from fstat rejects early
 * and sizes the first buffer; the loop applies the cap again to what really arrives.
 */
#include "BoundedRead.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvoro {

BoundedRead readRegularFile(const QString &path, qint64 maxBytes, Symlinks symlinks)
{
    BoundedRead out;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the S_ISREG test
    // below gets to refuse it.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (symlinks == Symlinks::refuse)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int code = errno;
        out.status = code == ENOENT || code == ENOTDIR ? BoundedRead::missing
                     : code == ELOOP                   ? BoundedRead::notRegular
                                                       : BoundedRead::failed;
        out.error = QString::fromLocal8Bit(std::strerror(code));
        return out;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        out.status = BoundedRead::notRegular;
        return out;
    }
    if (info.st_size > maxBytes) {
        ::close(fd);
        out.status = BoundedRead::tooLarge;
        return out;
    }
    // The file may grow while it is read: never take more than the cap allows.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype total = 0;
    for (;;) {
        // The spare byte lets a file of unchanged size end without growing the buffer: 10 bytes go
        // into 11, and the next read returns 0.
        if (total == bytes.size()) {
            if (total > maxBytes)
                break;
            // One byte past the cap is enough to prove the file too large.
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, static_cast<qsizetype>(maxBytes) + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.status = BoundedRead::failed;
            out.error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    if (total > maxBytes) {
        out.status = BoundedRead::tooLarge;
        return out;
    }
    bytes.truncate(total);
    out.status = BoundedRead::ok;
    out.bytes = std::move(bytes);
    return out;
}

} // namespace kalvoro
