#include "LibraryStore.h"

#include "files/AtomicFile.h"
#include "files/BoundedRead.h"
#include "files/DataFolder.h"
#include "files/FileError.h"
#include "files/FolderEntries.h"
#include "files/PrivateFolders.h"
#include "json/InternetDateTime.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>

#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

QString LibraryStore::defaultRoot()
{
    return QDir(dataFolder()).absoluteFilePath(QStringLiteral("recordings"));
}

LibraryStore::LibraryStore(QString root) : m_root(std::move(root)) {}

QString LibraryStore::directory(const QString &id) const
{
    return m_root + u'/' + id;
}

bool LibraryStore::isSafeID(const QString &id)
{
    return !id.isEmpty() && id != u"." && id != u".." && !id.contains(u'/') && !id.contains(QChar(0));
}

QString LibraryStore::checkedDirectory(const QString &id) const
{
    // An id read from a "meta.json" must not steer a write or a removal outside the library.
    if (!isSafeID(id))
        throw FileError(QStringLiteral("Недопустимый идентификатор записи «%1»").arg(id));
    const QString folder = directory(id);
    // A folder that links elsewhere is not the library's to write into or remove.
    if (QFileInfo(folder).isSymLink())
        throw FileError(QStringLiteral("Папка записи «%1» — ссылка за пределы библиотеки").arg(id));
    return folder;
}

std::optional<Recording> LibraryStore::readFolder(const QString &id, QString *error) const
{
    const QString folder = directory(id);
    if (!isSafeID(id) || QFileInfo(folder).isSymLink())
        return std::nullopt;
    const BoundedRead meta = readRegularFile(folder + u"/meta.json"_s, maxMetaBytes, Symlinks::refuse);
    if (!meta.isOK()) {
        if (error)
            *error = meta.error.isEmpty() ? QStringLiteral("«meta.json» записи %1 не читается").arg(id) : meta.error;
        return std::nullopt;
    }
    try {
        Recording recording = json::decode<Recording>(meta.bytes);
        // The folder is the identity: a copied folder still names the original inside, and
        // every action on this row must reach this folder and no other.
        recording.id = id;
        return recording;
    } catch (const json::DecodingError &failure) {
        if (error)
            *error = QString::fromUtf8(failure.what());
        return std::nullopt;
    }
}

QString LibraryStore::trackPath(const Recording &recording, const QString &name) const
{
    const QString folder = directory(recording.id);
    const QString compressed = folder + u'/' + name + u".m4a"_s;
    if (QFileInfo::exists(compressed))
        return compressed;
    return folder + u'/' + name + u".caf"_s;
}

QString LibraryStore::micPath(const Recording &recording) const
{
    return trackPath(recording, QStringLiteral("mic"));
}

QString LibraryStore::systemPath(const Recording &recording) const
{
    return trackPath(recording, QStringLiteral("system"));
}

QList<Recording> LibraryStore::list() const
{
    QList<Recording> out;
    QDirIterator it(m_root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        // Stray files, foreign folders, links and unreadable records are not recordings.
        if (std::optional<Recording> recording = readFolder(it.fileName()))
            out.append(std::move(*recording));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Recording &a, const Recording &b) { return a.startedAt > b.startedAt; });
    return out;
}

void LibraryStore::save(const Recording &recording)
{
    std::lock_guard guard(m_lock);
    write(recording);
}

void LibraryStore::write(const Recording &recording)
{
    const QString folder = checkedDirectory(recording.id);
    const QByteArray bytes = json::encode(recording);
    if (const std::optional<QString> failure = writeAtomically(folder + u"/meta.json"_s, bytes))
        throw FileError(*failure);
}

Recording LibraryStore::update(const QString &id, const std::function<bool(Recording &)> &change)
{
    checkedDirectory(id);
    std::lock_guard guard(m_lock);
    QString error;
    std::optional<Recording> found = readFolder(id, &error);
    if (!found)
        throw FileError(error);
    Recording recording = std::move(*found);
    if (change(recording))
        write(recording);
    return recording;
}

std::optional<Recording> LibraryStore::read(const QString &id) const
{
    return readFolder(id);
}

std::optional<QString> LibraryStore::echoReference(const QString &id) const
{
    const std::optional<Recording> found = read(id);
    if (!found)
        return std::nullopt;
    const QString mic = micPath(*found);
    const QString system = systemPath(*found);
    if (QFileInfo(mic).suffix() != u"caf" || QFileInfo(system).suffix() != u"caf" || !QFileInfo::exists(mic) ||
        !QFileInfo::exists(system))
        return std::nullopt;
    return system;
}

QStringList LibraryStore::trackFiles(const QString &id) const
{
    const std::optional<Recording> found = read(id);
    if (!found)
        return {};
    QStringList files;
    for (const QString &path : {micPath(*found), systemPath(*found)})
        if (QFileInfo::exists(path))
            files << path;
    return files;
}

QStringList LibraryStore::unfinalizedIDs(const std::optional<QString> &except)
{
    QList<Recording> recordings = list();
    if (except)
        recordings.removeIf([&except](const Recording &r) { return r.id == *except; });
    return unfinalizedIDs(recordings);
}

namespace {

struct FolderTracks
{
    bool raw = false;
    bool mislabeled = false;
};

// The same rule as trackPath (a compressed file wins over a raw one) and isMislabeledCAF,
// asked through one handle per folder: at start-up this runs over the whole library.
FolderTracks folderTracks(const QString &folder, bool repair)
{
    static constexpr const char *kNames[][2] = {{"mic.m4a", "mic.caf"}, {"system.m4a", "system.caf"}};
    FolderTracks found;
    const FolderEntries entries(folder);
    if (!entries.isOpen())
        return found;
    for (const auto &[compressed, uncompressed] : kNames) {
        if (const std::optional<QByteArray> head = entries.head(compressed, 4)) {
            if (*head != "caff")
                continue;
            found.mislabeled = true;
            // Never replaces an existing raw file; a failed repair leaves the track as it is.
            if (repair && entries.renameNoReplace(compressed, uncompressed))
                found.raw = true;
        } else if (entries.exists(uncompressed)) {
            found.raw = true;
        }
    }
    return found;
}

// Folder name → modification time in nanoseconds, one "name<TAB>time" line each.
using CheckedFolders = QHash<QString, qint64>;

constexpr qint64 settleNanoseconds = 2'000'000'000;
// Far beyond a line per recording of any real library; a larger file is not ours.
constexpr qint64 maxCheckedRecordBytes = 64 * 1024 * 1024;

qint64 nanoseconds(const timespec &time)
{
    return static_cast<qint64>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

CheckedFolders readCheckedFolders(const QString &path)
{
    CheckedFolders folders;
    const BoundedRead file = readRegularFile(path, maxCheckedRecordBytes, Symlinks::refuse);
    if (!file.isOK())
        return folders;
    for (const QByteArray &line : file.bytes.split('\n')) {
        const qsizetype tab = line.lastIndexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        const qint64 time = line.sliced(tab + 1).toLongLong(&ok);
        const QString name = QString::fromUtf8(line.first(tab));
        if (ok && LibraryStore::isSafeID(name) && !name.contains(u'\t') && !name.contains(u'\n'))
            folders.insert(name, time);
    }
    return folders;
}

void writeCheckedFolders(const QString &path, const CheckedFolders &folders)
{
    QByteArray bytes;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const QByteArray name = it.key().toUtf8();
        if (name.contains('\t') || name.contains('\n'))
            continue;
        bytes += name + '\t' + QByteArray::number(it.value()) + '\n';
    }
    // Only a shortcut: when it cannot be written, the next start looks at every folder.
    (void)writeAtomically(path, bytes);
}

} // namespace

QStringList LibraryStore::unfinalizedIDs(const QList<Recording> &recordings)
{
    QStringList ids;
    for (const Recording &recording : recordings)
        if (folderTracks(directory(recording.id), true).raw)
            ids << recording.id;
    return ids;
}

LibraryStore::TrackProbe LibraryStore::probeTracks() const
{
    const QString recordPath = m_root + u'/' + QLatin1StringView(checkedRecordName);
    const CheckedFolders known = readCheckedFolders(recordPath);
    CheckedFolders checked;
    checked.reserve(known.size());
    // A folder changed within the file system's timestamp granularity of this scan could
    // change again without its time moving; such a folder is only remembered next time.
    const qint64 settled = QDateTime::currentMSecsSinceEpoch() * 1'000'000 - settleNanoseconds;

    TrackProbe probe;
    // Straight through the library's folder handle: one system call a folder when it is
    // remembered, where a path walk per folder would cost several.
    DIR *root = ::opendir(QFile::encodeName(m_root).constData());
    if (!root)
        return probe;
    while (const dirent *entry = ::readdir(root)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        struct stat info
        {};
        // A link is never a recording's folder (`list` skips them too).
        if (::fstatat(::dirfd(root), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const QString id = QFile::decodeName(entry->d_name);
        const qint64 changed = nanoseconds(info.st_mtim);
        if (const auto remembered = known.constFind(id); remembered != known.cend() && remembered.value() == changed) {
            checked.insert(id, changed);
            continue;
        }
        const FolderTracks found = folderTracks(directory(id), false);
        if (found.mislabeled)
            probe.mislabeled.insert(id);
        else if (found.raw)
            probe.raw.insert(id);
        else if (changed < settled)
            checked.insert(id, changed);
    }
    ::closedir(root);
    if (checked != known)
        writeCheckedFolders(recordPath, checked);
    return probe;
}

QStringList LibraryStore::unfinalizedIDs(const QList<Recording> &recordings, const TrackProbe &probe)
{
    QStringList ids;
    for (const Recording &recording : recordings) {
        // Only a folder with a mislabelled track needs a second look, to repair it.
        if (probe.mislabeled.contains(recording.id) ? folderTracks(directory(recording.id), true).raw
                                                    : probe.raw.contains(recording.id))
            ids << recording.id;
    }
    return ids;
}

QString LibraryStore::newID(const QDateTime &startedAt)
{
    QString stamp = json::formatInternetDateTime(startedAt, json::Fraction::Forbidden);
    stamp.replace(u':', u'-');
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(6).toLower();
    return stamp + u'-' + suffix;
}

Recording LibraryStore::makeFolder(const QString &title, const QDateTime &startedAt)
{
    Recording recording;
    recording.id = newID(startedAt);
    recording.title = title;
    recording.startedAt = startedAt;

    const QString folder = directory(recording.id);
    // The library and its recordings are the user's alone: folders made here are 0700.
    if (!makePrivateFolders(folder))
        throw FileError(QStringLiteral("Не удалось создать папку %1").arg(folder));
    return recording;
}

Recording LibraryStore::create(const QString &title, const QDateTime &startedAt)
{
    Recording recording = makeFolder(title, startedAt);
    try {
        save(recording);
    } catch (...) {
        // A folder without its record would list as nothing and never go away.
        QDir(directory(recording.id)).removeRecursively();
        throw;
    }
    return recording;
}

void LibraryStore::deleteRecording(const Recording &recording)
{
    const QString folder = checkedDirectory(recording.id);
    QDir dir(folder);
    if (!dir.exists())
        throw FileError(QStringLiteral("Папка записи %1 не найдена").arg(folder));
    if (!dir.removeRecursively())
        throw FileError(QStringLiteral("Не удалось удалить папку %1").arg(folder));
}

} // namespace kalvoro
