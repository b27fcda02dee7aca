#pragma once

#include <QByteArray>
#include <QString>

namespace kalvoro {

// A whole small file, read only when it is a regular file of at most the given size.
// Special files (FIFOs, devices, sockets) are refused without blocking, so a stray pipe or a
// link to /dev/zero where a settings or metadata file belongs cannot hang or exhaust the
// application.
struct BoundedRead
{
    enum Status { ok, missing, notRegular, tooLarge, failed };
    Status status = missing;
    QByteArray bytes; // ok only
    QString error;    // the system's reason, for failed

    bool isOK() const { return status == ok; }
};

enum class Symlinks { follow, refuse };

BoundedRead readRegularFile(const QString &path, qint64 maxBytes, Symlinks symlinks = Symlinks::follow);

} // namespace kalvoro
