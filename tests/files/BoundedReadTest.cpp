/*
 * Checks that readRegularFile returns the bytes of a small regular file and turns down missing,
 * oversized and special files with a status and no bytes. A temporary directory holds one path of
 * each kind, and a table pairs each with its symlink policy and expected status.
 */
#include "files/BoundedRead.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kalvoro;
using namespace Qt::StringLiterals;

TEST(BoundedReadTest, ReadsOnlySmallRegularFilesAndNeverBlocks)
{
    QTemporaryDir dir;
    const auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    {
        QFile small(at("small"));
        ASSERT_TRUE(small.open(QIODevice::WriteOnly));
        small.write("{\"a\": 1}");
        QFile large(at("large"));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        large.write(QByteArray(2000, 'x'));
    }
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, at("zero")));
    ASSERT_TRUE(QFile::link(at("small"), at("link")));

    const struct
    {
        const char *name;
        Symlinks symlinks;
        BoundedRead::Status status;
    } cases[] = {
        {"small", Symlinks::refuse, BoundedRead::ok},
        {"missing", Symlinks::follow, BoundedRead::missing},
        {"large", Symlinks::follow, BoundedRead::tooLarge},
        {"fifo", Symlinks::follow, BoundedRead::notRegular}, // a reader would block for ever
        {"zero", Symlinks::follow, BoundedRead::notRegular}, // endless bytes
        {"link", Symlinks::follow, BoundedRead::ok},
        {"link", Symlinks::refuse, BoundedRead::notRegular},
    };
    for (const auto &c : cases) {
        // The limit of 1000 bytes lies between the 8 bytes of "small" and the 2000 of "large".
        const BoundedRead read = readRegularFile(at(c.name), 1000, c.symlinks);
        EXPECT_EQ(read.status, c.status) << c.name;
        if (c.status == BoundedRead::ok)
            EXPECT_EQ(read.bytes, QByteArray("{\"a\": 1}")) << c.name;
        else
            EXPECT_TRUE(read.bytes.isEmpty()) << c.name;
    }
}
