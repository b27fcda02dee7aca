#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace kalvoro::test {

// A real file system of its own size, mounted for one test: a tmpfs on a fresh folder,
// unmounted and removed again with the object. Mounting needs the right to mount; when the
// system refuses, `isMounted` is false and `refusal` says why (tests then skip).
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        if (!m_dir.isValid()) {
            m_refusal = QStringLiteral("no temporary folder");
            return;
        }
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options(bytes).constData()) != 0) {
            m_refusal = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }

    ~SmallDisk()
    {
        if (m_mounted && ::umount(QFile::encodeName(m_dir.path()).constData()) != 0)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }

    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    const QString &refusal() const { return m_refusal; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // The same files with a new size: more room, as when the user frees space.
    bool resize(qint64 bytes)
    {
        return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                       options(bytes).constData()) == 0;
    }

    // Writes zeros into `name` until the disk refuses more; returns the bytes written.
    qint64 fill(const QString &name) const
    {
        QFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        const QByteArray block(4096, '\0');
        qint64 total = 0;
        for (;;) {
            const qint64 n = file.write(block);
            if (n <= 0 || !file.flush())
                break;
            total += n;
        }
        return total;
    }

private:
    static QByteArray options(qint64 bytes) { return "size=" + QByteArray::number(bytes) + ",mode=0755"; }

    QTemporaryDir m_dir;
    QString m_refusal;
    bool m_mounted = false;
};

} // namespace kalvoro::test
