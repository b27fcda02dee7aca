#include "ZipExtractor.h"

#include "UpdateError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int maxLinkHops = 40;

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

// The disk itself said no, as opposed to an archive that cannot be laid out.
bool isFileSystemFailure(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case EACCES:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void writeFailed(archive *writer)
{
    const int error = archive_errno(writer);
    if (isFileSystemFailure(error))
        throw UpdateError::failed(QString::fromLocal8Bit(std::strerror(error)));
    refuse(errorOf(writer));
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

// What the archive has put where so far, to judge each entry by the tree it lands in
// rather than by its own name alone.
class Tree
{
public:
    enum class Kind { folder, file, link };

    std::optional<Kind> kindOf(const QStringList &path) const
    {
        const auto found = m_kinds.constFind(path.join(u'/'));
        return found == m_kinds.constEnd() ? std::nullopt : std::optional(*found);
    }

    // Whether a folder on the way to path is a link.
    bool throughLink(const QStringList &path) const
    {
        for (qsizetype i = 1; i < path.size(); ++i)
            if (kindOf(path.first(i)) == Kind::link)
                return true;
        return false;
    }

    void add(const QStringList &path, Kind kind, const QString &linkTarget = {})
    {
        for (qsizetype i = 1; i < path.size(); ++i)
            m_kinds.insert(path.first(i).join(u'/'), Kind::folder);
        m_kinds.insert(path.join(u'/'), kind);
        if (kind == Kind::link) {
            m_targets.insert(path.join(u'/'), linkTarget);
            m_links.append(path);
        }
    }

    // Where the link at path leads once every link is in place, the way the kernel follows
    // it: each link met on the way is replaced by its target, so ".." after a link climbs
    // from where the link points. Absent when it is absolute or loops, or when it ever
    // leaves the top folder holding the link: the bundle is installed alone, so anything
    // beside it would be a stranger's file by then.
    std::optional<QStringList> resolveLink(const QStringList &path) const
    {
        const qsizetype floor = path.size() > 1 ? 1 : 0;
        QStringList resolved = path.first(path.size() - 1);
        QStringList pending = m_targets.value(path.join(u'/')).split(u'/', Qt::SkipEmptyParts);
        if (m_targets.value(path.join(u'/')).startsWith(u'/') || pending.isEmpty())
            return std::nullopt;
        int hops = 0;
        while (!pending.isEmpty()) {
            const QString piece = pending.takeFirst();
            if (piece == u"."_s)
                continue;
            if (piece == u".."_s) {
                if (resolved.size() <= floor)
                    return std::nullopt;
                resolved.removeLast();
                continue;
            }
            resolved.append(piece);
            const auto link = m_targets.constFind(resolved.join(u'/'));
            if (link == m_targets.constEnd())
                continue;
            if (++hops > maxLinkHops || link->startsWith(u'/'))
                return std::nullopt;
            resolved.removeLast();
            pending = link->split(u'/', Qt::SkipEmptyParts) + pending;
        }
        return resolved;
    }

    // Archive order, so the first offender is the one named.
    const QList<QStringList> &links() const { return m_links; }

private:
    QHash<QString, Kind> m_kinds;
    QHash<QString, QString> m_targets;
    QList<QStringList> m_links;
};

[[noreturn]] void refuseLink(const QStringList &path)
{
    refuse(u"ссылка «%1» указывает за пределы папки"_s.arg(path.join(u'/')));
}

[[noreturn]] void refuseSize(qint64 limit)
{
    refuse(u"распакованное содержимое больше %1 байт"_s.arg(limit));
}

} // namespace

void extractZip(const QString &zipPath, const QString &targetFolder, qint64 maxUnpackedBytes)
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

    Tree tree;
    qint64 unpacked = 0;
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
        if (tree.throughLink(*parts))
            refuse(u"путь «%1» проходит через ссылку"_s.arg(path));
        const auto existing = tree.kindOf(*parts);

        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            refuse(u"«%1» — не файл, не папка и не ссылка"_s.arg(path));
        // A link must not replace anything, nor be replaced: either would change where
        // links already judged lead.
        if (existing == Tree::Kind::link || (existing && type == AE_IFLNK))
            refuse(u"«%1» встречается в архиве дважды"_s.arg(path));

        if (type == AE_IFLNK) {
            const char *target = archive_entry_symlink(entry);
            if (!target)
                refuseLink(*parts);
            tree.add(*parts, Tree::Kind::link, QFile::decodeName(target));
            if (!tree.resolveLink(*parts))
                refuseLink(*parts);
        } else {
            tree.add(*parts, type == AE_IFDIR ? Tree::Kind::folder : Tree::Kind::file);
        }
        if (const char *hardlink = archive_entry_hardlink(entry)) {
            const auto linked = normalised({}, QFile::decodeName(hardlink));
            if (!linked || tree.kindOf(*linked) != Tree::Kind::file || tree.throughLink(*linked))
                refuse(u"ссылка «%1» указывает не на файл из архива"_s.arg(path));
            archive_entry_copy_hardlink(entry, QFile::encodeName(root + u'/' + linked->join(u'/')).constData());
        }

        if (type == AE_IFREG && archive_entry_size_is_set(entry) &&
            archive_entry_size(entry) > maxUnpackedBytes - unpacked)
            refuseSize(maxUnpackedBytes);

        archive_entry_copy_pathname(entry, QFile::encodeName(root + u'/' + parts->join(u'/')).constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            writeFailed(writer.get());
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
                // The declared size may lie; what is inflated counts.
                if (qint64(size) > maxUnpackedBytes - unpacked)
                    refuseSize(maxUnpackedBytes);
                unpacked += qint64(size);
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    writeFailed(writer.get());
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            writeFailed(writer.get());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        writeFailed(writer.get());

    // A later link can change where an earlier one leads.
    for (const QStringList &link : tree.links())
        if (!tree.resolveLink(link))
            refuseLink(link);
}

} // namespace kalvoro
