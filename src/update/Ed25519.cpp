/*
 * Adapts libsodium's Ed25519 calls to Qt byte arrays. Every function that calls the library runs
 * initialise first and checks key and signature sizes before passing pointers, because the C
 * functions read fixed-size buffers and take no length for them. A wrong size makes sign throw,
 * while verify and publicKeyOf report it through their result. fromBase64 only decodes, so its
 * callers rely on the later size checks.
 */
#include "Ed25519.h"

#include <QString>

#include <sodium.h>

#include <stdexcept>

namespace kalvoro::ed25519 {

namespace {

void initialise()
{
    // Thread-safe and idempotent; only fails when no randomness source exists.
    static const bool ok = sodium_init() >= 0;
    if (!ok)
        throw std::runtime_error("libsodium could not be initialised");
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}
unsigned char *bytes(QByteArray &array)
{
    // The non-const data() detaches a shared array, so the library writes into this array's own
    // buffer.
    return reinterpret_cast<unsigned char *>(array.data());
}

} // namespace

// Buffers here are allocated with the header's constants but filled by the library, so a mismatch
// has to stop the build.
static_assert(publicKeySize == crypto_sign_PUBLICKEYBYTES);
static_assert(secretKeySize == crypto_sign_SECRETKEYBYTES);
static_assert(signatureSize == crypto_sign_BYTES);

KeyPair generate()
{
    initialise();
    KeyPair pair{QByteArray(publicKeySize, '\0'), QByteArray(secretKeySize, '\0')};
    crypto_sign_keypair(bytes(pair.publicKey), bytes(pair.secretKey));
    return pair;
}

std::optional<QByteArray> publicKeyOf(QByteArrayView secretKey)
{
    initialise();
    if (secretKey.size() != secretKeySize)
        return std::nullopt;
    // Rebuild the pair from the seed so a key whose stored public half was altered is refused.
    QByteArray publicKey(publicKeySize, '\0');
    QByteArray rebuilt(secretKeySize, '\0');
    crypto_sign_seed_keypair(bytes(publicKey), bytes(rebuilt), bytes(secretKey));
    // The seed half was copied from the input, so a difference can only lie in the last 32 bytes,
    // the public half.
    const bool same = sodium_memcmp(rebuilt.constData(), secretKey.data(), secretKeySize) == 0;
    // Wiped before either return, so this copy of the secret does not linger in freed memory.
    sodium_memzero(rebuilt.data(), rebuilt.size());
    if (!same)
        return std::nullopt;
    return publicKey;
}

QByteArray sign(QByteArrayView message, QByteArrayView secretKey)
{
    initialise();
    if (secretKey.size() != secretKeySize)
        throw std::invalid_argument("an Ed25519 secret key has 64 bytes");
    QByteArray signature(signatureSize, '\0');
    // The null argument is the optional output for the signature's length, which is fixed.
    crypto_sign_detached(bytes(signature), nullptr, bytes(message), static_cast<unsigned long long>(message.size()),
                         bytes(secretKey));
    return signature;
}

bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey)
{
    initialise();
    if (signature.size() != signatureSize || publicKey.size() != publicKeySize)
        return false;
    return crypto_sign_verify_detached(bytes(signature), bytes(message),
                                       static_cast<unsigned long long>(message.size()), bytes(publicKey)) == 0;
}

std::optional<QByteArray> fromBase64(QStringView text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns characters outside Latin-1 into '?', which the strict decoder refuses.
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

} // namespace kalvoro::ed25519
