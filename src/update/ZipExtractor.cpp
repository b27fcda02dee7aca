#include "ZipExtractor.h"

#include "UpdateError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

struct ReadCloser
{
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriteCloser
{
    void operator()(archive *a) const { archive_write_free(a); }
};

[[noreturn]] void refuse(const QString &detail)
{
    throw UpdateError::badBundle(u"не распаковался архив (%1)"_s.arg(detail));
}

QString errorOf(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : u"ошибка libarchive"_s;
}

// Splits a relative path into its components, resolving "." and ".."; absent when the path
// is absolute or climbs above its starting folder.
std::optional<QStringList> normalised(const QStringList &start, const QString &relative)
{
    if (relative.startsWith(u'/'))
        return std::nullopt;
    QStringList parts = start;
    for (const QString &piece : relative.split(u'/', Qt::SkipEmptyParts)) {
        if (piece == u"."_s)
            continue;
        if (piece == u".."_s) {
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(piece);
    }
    return parts;
}

QString entryPath(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char *raw = archive_entry_pathname(entry);
    return raw ? QFile::decodeName(raw) : QString();
}

} // namespace

void extractZip(const QString &zipPath, const QString &targetFolder)
{
    if (!QDir().mkpath(targetFolder))
        refuse(u"не удалось создать папку %1"_s.arg(targetFolder));
    // Links in the target's own path would trip the check for links inside the archive.
    const QString root = QFileInfo(targetFolder).canonicalFilePath();

    std::unique_ptr<archive, ReadCloser> reader(archive_read_new());
    std::unique_ptr<archive, WriteCloser> writer(archive_write_disk_new());
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), QFile::encodeName(zipPath).constData(), 1 << 16) != ARCHIVE_OK)
        refuse(errorOf(reader.get()));

    for (;;) {
        archive_entry *entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            refuse(errorOf(reader.get()));

        const QString path = entryPath(entry);
        const auto parts = normalised({}, path);
        if (!parts || parts->isEmpty())
            refuse(u"путь «%1» ведёт за пределы папки"_s.arg(path));

        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            refuse(u"«%1» — не файл, не папка и не ссылка"_s.arg(path));

        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            QStringList folder = *parts;
            folder.removeLast();
            if (!target || !normalised(folder, QFile::decodeName(target)))
                refuse(u"ссылка «%1» указывает за пределы папки"_s.arg(path));
        }
        if (const char *hardlink = archive_entry_hardlink(entry)) {
            const auto linked = normalised({}, QFile::decodeName(hardlink));
            if (!linked || linked->isEmpty())
                refuse(u"ссылка «%1» указывает за пределы папки"_s.arg(path));
            archive_entry_copy_hardlink(entry, QFile::encodeName(root + u'/' + linked->join(u'/')).constData());
        }

        archive_entry_copy_pathname(entry, QFile::encodeName(root + u'/' + parts->join(u'/')).constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            refuse(errorOf(writer.get()));
        if (type == AE_IFREG) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r < ARCHIVE_WARN)
                    refuse(errorOf(reader.get()));
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    refuse(errorOf(writer.get()));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            refuse(errorOf(writer.get()));
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        refuse(errorOf(writer.get()));
}

} // namespace kalvoro
