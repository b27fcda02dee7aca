#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <optional>

// Ed25519 through libsodium: the update key signs release archives and bundle listings.
namespace kalvoro::ed25519 {

inline constexpr qsizetype publicKeySize = 32;
inline constexpr qsizetype secretKeySize = 64; // seed followed by the public key
inline constexpr qsizetype signatureSize = 64;

struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};

KeyPair generate();
// The public half of a secret key; absent when the key is malformed (its two halves disagree).
std::optional<QByteArray> publicKeyOf(QByteArrayView secretKey);
QByteArray sign(QByteArrayView message, QByteArrayView secretKey);
// False for a key or signature of the wrong size too.
bool verify(QByteArrayView message, QByteArrayView signature, QByteArrayView publicKey);

// Strict Base64: absent on any character outside the alphabet or bad padding.
std::optional<QByteArray> fromBase64(QStringView text);

} // namespace kalvoro::ed25519
