/*
 * Hashes the whole view in one call, into a digest allocated at full size because libsodium writes
 * through the raw pointer.
 */
#include "Sha256.h"

#include <sodium.h>

namespace kalvoro {

QByteArray sha256(QByteArrayView bytes)
{
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(digest.data()),
                       reinterpret_cast<const unsigned char *>(bytes.data()),
                       static_cast<unsigned long long>(bytes.size()));
    return digest;
}

} // namespace kalvoro
