/*
 * Streams folders, files and links into one zip through libarchive. The constructor opens the
 * output; the add methods then build an entry with makeEntry, write its header and, for a file,
 * its bytes, all on the shared m_archive. Data belongs to the header written last, so one entry
 * must be finished before the next begins. addFolder lists a tree on disk and routes each path to
 * addDirectory, addFileFrom or addSymlink. packBundle runs that for a bundle and ends with
 * close(), after which no entry may follow.
 */
#include "ZipWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro::release {

namespace {

struct EntryFree
{
    void operator()(archive_entry *e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// The returned owner frees the entry even when a caller throws. The size must be known here,
// because it is set before the header goes out ahead of the data. The time is that of packing, not
// the one on disk.
Entry makeEntry(const QString &name, mode_t type, int permissions, qint64 size)
{
    Entry entry(archive_entry_new());
    archive_entry_copy_pathname(entry.get(), QFile::encodeName(name).constData());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), mode_t(permissions));
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    return entry;
}

int permissionsOf(const QString &path)
{
    struct stat info
    {};
    // lstat describes a link itself instead of following it. The mask drops the file type and the
    // setuid, setgid and sticky bits: 0100755 becomes 0755.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        throw std::runtime_error("cannot read " + path.toStdString());
    return int(info.st_mode & 0777);
}

} // namespace

void ZipWriter::Closer::operator()(archive *a) const
{
    archive_write_free(a);
}

// When the body throws, ~ZipWriter does not run, but m_archive is already constructed and frees
// the handle.
ZipWriter::ZipWriter(const QString &zipPath) : m_archive(archive_write_new())
{
    if (archive_write_set_format_zip(m_archive.get()) != ARCHIVE_OK ||
        archive_write_open_filename(m_archive.get(), QFile::encodeName(zipPath).constData()) != ARCHIVE_OK)
        throw std::runtime_error(std::string("cannot create ") + zipPath.toStdString() + ": " +
                                 archive_error_string(m_archive.get()));
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::addDirectory(const QString &name, int permissions)
{
    const Entry entry = makeEntry(name.endsWith(u'/') ? name : name + u'/', AE_IFDIR, permissions, 0);
    if (archive_write_header(m_archive.get(), entry.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(m_archive.get()));
}

void ZipWriter::addFile(const QString &name, QByteArrayView content, int permissions)
{
    const Entry entry = makeEntry(name, AE_IFREG, permissions, content.size());
    // An empty file is complete with its header, so the data call is skipped.
    if (archive_write_header(m_archive.get(), entry.get()) != ARCHIVE_OK ||
        (!content.isEmpty() && archive_write_data(m_archive.get(), content.data(), size_t(content.size())) < 0))
        throw std::runtime_error(archive_error_string(m_archive.get()));
}

void ZipWriter::addFileFrom(const QString &name, const QString &diskPath)
{
    QFile file(diskPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + diskPath.toStdString());
    const Entry entry = makeEntry(name, AE_IFREG, permissionsOf(diskPath), file.size());
    if (archive_write_header(m_archive.get(), entry.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(m_archive.get()));
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 16);
        // An empty chunk before the end means the read failed; without this test the loop could
        // spin forever. A file of 150000 bytes goes out as 65536, 65536 and 18928.
        if (chunk.isEmpty() || archive_write_data(m_archive.get(), chunk.constData(), size_t(chunk.size())) < 0)
            throw std::runtime_error("cannot pack " + diskPath.toStdString());
    }
}

void ZipWriter::addSymlink(const QString &name, const QString &target)
{
    const Entry entry = makeEntry(name, AE_IFLNK, 0777, 0);
    archive_entry_copy_symlink(entry.get(), QFile::encodeName(target).constData());
    if (archive_write_header(m_archive.get(), entry.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(m_archive.get()));
}

void ZipWriter::close()
{
    if (archive_write_close(m_archive.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(m_archive.get()));
}

void ZipWriter::addFolder(const QString &name, const QString &diskFolder)
{
    const QDir folder(QFileInfo(diskFolder).absoluteFilePath());
    if (!folder.exists())
        throw std::runtime_error("no folder at " + diskFolder.toStdString());
    QStringList paths;
    // Hidden includes dot files; System includes broken links and special files, so that the
    // latter reach the throw below instead of being skipped silently.
    QDirIterator it(folder.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(folder.relativeFilePath(it.next()));
    // A folder's path is a prefix of the paths inside it, so it sorts ahead of them: "Contents"
    // comes before "Contents/Info.json".
    paths.sort();

    addDirectory(name, permissionsOf(folder.path()));
    for (const QString &relative : paths) {
        const QFileInfo info(folder.filePath(relative));
        const QString entry = name + u'/' + relative;
        // Links are tested first because isDir() and isFile() look at the target; a link to a
        // folder would otherwise be packed as a folder.
        if (info.isSymLink()) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(info.filePath()).constData(), target, sizeof target);
            if (n < 0)
                throw std::runtime_error("cannot read link " + info.filePath().toStdString());
            // readlink adds no terminating zero, so n gives the length.
            addSymlink(entry, QFile::decodeName(QByteArray(target, n)));
        } else if (info.isDir()) {
            addDirectory(entry, permissionsOf(info.filePath()));
        } else if (info.isFile()) {
            addFileFrom(entry, info.filePath());
        } else {
            throw std::runtime_error(info.filePath().toStdString() + " is not a file, folder or link");
        }
    }
}

void packBundle(const QString &bundlePath, const QString &zipPath)
{
    ZipWriter zip(zipPath);
    // cleanPath drops a trailing slash, which would leave fileName() empty: "out/Kalvoro.app/"
    // still yields "Kalvoro.app".
    zip.addFolder(QFileInfo(QDir::cleanPath(QFileInfo(bundlePath).absoluteFilePath())).fileName(), bundlePath);
    zip.close();
}

} // namespace kalvoro::release
