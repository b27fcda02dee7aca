#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct archive;

namespace kalvoro::release {

// Writes a zip archive entry by entry (libarchive, deflate). Entry names are written as
// given, so tests can also build archives the updater must refuse. Throws
// std::runtime_error on any failure.
class ZipWriter
{
public:
    explicit ZipWriter(const QString &zipPath);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    void addDirectory(const QString &name, int permissions = 0755);
    void addFile(const QString &name, QByteArrayView content, int permissions = 0644);
    // Streams the file at diskPath; its permission bits are kept.
    void addFileFrom(const QString &name, const QString &diskPath);
    void addSymlink(const QString &name, const QString &target);
    // The folder at diskFolder and everything in it, in sorted order, under name.
    void addFolder(const QString &name, const QString &diskFolder);
    // Writes the central directory; the destructor does it too but cannot report failure.
    void close();

private:
    struct Closer
    {
        void operator()(archive *a) const;
    };
    std::unique_ptr<archive, Closer> m_archive;
};

// The bundle folder as one zip whose single top-level folder has the bundle's name;
// files, folders and links in sorted order.
void packBundle(const QString &bundlePath, const QString &zipPath);

} // namespace kalvoro::release
