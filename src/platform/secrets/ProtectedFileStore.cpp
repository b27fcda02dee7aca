#include "SecretStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvoro::secrets {

namespace {

// mkdir -p with 0700 for every folder it creates; folders that exist keep their mode.
bool makePrivateFolders(const QString &directory)
{
    const QString absolute = QDir::cleanPath(QDir(directory).absolutePath());
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += u'/' + part;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

ProtectedFileStore::ProtectedFileStore(QString directory) : m_directory(std::move(directory)) {}

QString ProtectedFileStore::path(const QString &name) const
{
    return QDir(m_directory).filePath(name);
}

SecretStore::ReadResult ProtectedFileStore::readNow(const QString &name) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return {Status::notFound, {}};
    return {Status::found, file.readAll()};
}

bool ProtectedFileStore::writeNow(const QString &name, const QByteArray &secret) const
{
    makePrivateFolders(m_directory); // a failure shows at the open below
    const QByteArray native = QFile::encodeName(path(name));
    // Created empty with 0600 before anything is written; an existing file keeps its mode.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < secret.size()) {
        const ssize_t n = ::write(fd, secret.constData() + written, static_cast<size_t>(secret.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == secret.size();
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
