/*
 * Creates a path level by level from the root down, then checks that its end is a folder.
 */
#include "PrivateFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace kalvoro {

bool makePrivateFolders(const QString &directory)
{
    const QString absolute = QDir::cleanPath(QDir(directory).absolutePath());
    const QStringList parts = absolute.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += u'/' + part;
        const QByteArray native = QFile::encodeName(path);
        // EEXIST also covers a plain file of that name: midway it fails the next mkdir, at the end
        // the check below finds it.
        if (::mkdir(native.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info = {};
    if (::stat(QFile::encodeName(absolute).constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

} // namespace kalvoro
