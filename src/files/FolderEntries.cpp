/*
 * Keeps one descriptor of the folder for the object's lifetime and resolves names relative to it,
 * so lookups stay with that folder even if its path is renamed. A failed open leaves the
 * descriptor negative, which the queries test first.
 */
#include "FolderEntries.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvoro {

FolderEntries::FolderEntries(const QString &folder)
    : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{}

FolderEntries::~FolderEntries()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FolderEntries::exists(const char *name) const
{
    struct stat info = {};
    return m_fd >= 0 && ::fstatat(m_fd, name, &info, 0) == 0;
}

std::optional<QByteArray> FolderEntries::head(const char *name, int count) const
{
    if (m_fd < 0)
        return std::nullopt;
    const int fd = ::openat(m_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        // Present but closed to us (permissions, a dangling link's target aside).
        return exists(name) ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
    }
    QByteArray bytes(count, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < count) {
        const ssize_t n = ::read(fd, bytes.data() + total, static_cast<size_t>(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        // An error ends the loop just as the end of the file does: a folder opens for reading, but
        // read fails on it, and the result is empty.
        if (n <= 0)
            break;
        total += n;
    }
    ::close(fd);
    bytes.truncate(total);
    return bytes;
}

bool FolderEntries::renameNoReplace(const char *from, const char *to) const
{
    if (m_fd < 0)
        return false;
    // A taken target gives EEXIST, which must stay a plain failure and not reach the fallback.
    if (::renameat2(m_fd, from, m_fd, to, RENAME_NOREPLACE) == 0)
        return true;
    // Some file systems cannot promise "no replace" in one call.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return !exists(to) && ::renameat(m_fd, from, m_fd, to) == 0;
}

} // namespace kalvoro
