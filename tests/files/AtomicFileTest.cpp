/*
 * Checks writeAtomically on a small tmpfs disk, so that running out of room is a real system error
 * and not a simulated one. Each test writes a file, tries to replace it, then reads it back and
 * lists its directory. The function reports success as an empty optional and failure as the
 * system's message for errno.
 */
#include "files/AtomicFile.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden entries are included so that a leftover temporary file with a leading dot would show up
// too. Sorting by name lets the result be compared with a fixed list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AtomicFileTest, AWriteTheDiskCannotHoldKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const struct
    {
        const char *name;
        bool fillFirst;
        qsizetype newSize;
    } rows[] = {
        {"the disk is already full", true, 300},
        {"the new content outgrows the room left", false, 1 << 20},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        SmallDisk disk(256 * 1024);
        if (!disk.isMounted())
            GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
        const QString path = disk.filePath(u"meta.json"_s);
        const QByteArray old = R"({"id": "r1", "title": "Старое"})";
        ASSERT_EQ(writeAtomically(path, old), std::nullopt);
        if (row.fillFirst) {
            ASSERT_GT(disk.fill(u"filler"_s), 0);
        }

        const std::optional<QString> failure = writeAtomically(path, QByteArray(row.newSize, 'x'));
        // Fatal on purpose, as the next line dereferences the optional.
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, QString::fromLocal8Bit(std::strerror(ENOSPC)));
        EXPECT_EQ(readFile(path), old);
        // The list is sorted, and "filler" comes before "meta.json", hence prepend.
        QStringList expected{u"meta.json"_s};
        if (row.fillFirst)
            expected.prepend(u"filler"_s);
        EXPECT_EQ(entries(disk.path()), expected);
    }
}

TEST(AtomicFileTest, ReplacesTheFileKeepingItsPermissions)
{
    SmallDisk disk(256 * 1024);
    if (!disk.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.refusal().toStdString();
    const QString path = disk.filePath(u"tokens"_s);
    ASSERT_EQ(writeAtomically(path, "first"), std::nullopt);
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

    ASSERT_EQ(writeAtomically(path, "second, longer"), std::nullopt);
    EXPECT_EQ(readFile(path), "second, longer");
    // The mask drops the flags Qt reports for the current user, which would otherwise spoil the
    // comparison, and proves that group and others gained no read access.
    const QFile::Permissions seen = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    EXPECT_EQ(QFileInfo(path).permissions() & seen, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(entries(disk.path()), QStringList{u"tokens"_s});

    // Without its folder nothing is written, and the reason is the system's.
    EXPECT_EQ(writeAtomically(disk.filePath(u"missing/meta.json"_s), "x"),
              QString::fromLocal8Bit(std::strerror(ENOENT)));
}

} // namespace
