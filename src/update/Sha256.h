#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace kalvoro {

// SHA-256 through libsodium, which hashes large archives about twice as fast as
// QCryptographicHash does in Qt 6.4. Returns the 32 raw bytes.
QByteArray sha256(QByteArrayView bytes);

} // namespace kalvoro
