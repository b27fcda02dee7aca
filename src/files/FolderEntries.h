#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kalvoro {

// Looks at files of one folder by name through one open handle of the folder, so a scan over
// thousands of folders costs a few system calls per file and no path walks. Never blocks:
// a FIFO where a file belongs reads as empty.
class FolderEntries
{
public:
    explicit FolderEntries(const QString &folder);
    ~FolderEntries();
    FolderEntries(const FolderEntries &) = delete;
    FolderEntries &operator=(const FolderEntries &) = delete;

    // False when the folder could not be opened; every query then answers "missing".
    bool isOpen() const { return m_fd >= 0; }
    // Whether anything (of any type) carries the name.
    bool exists(const char *name) const;
    // Up to `count` first bytes of the named file; nullopt when nothing carries the name,
    // empty when it cannot be read (a folder, a FIFO, no permission).
    std::optional<QByteArray> head(const char *name, int count) const;
    // Renames within the folder, never replacing an existing entry. False on any failure.
    bool renameNoReplace(const char *from, const char *to) const;

private:
    int m_fd = -1;
};

} // namespace kalvoro
