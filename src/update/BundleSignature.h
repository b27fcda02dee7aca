#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The bundle's own signature: Contents/CodeResources.json lists every file and link of the
// bundle (except the two signature files) with its SHA-256, executable bit or link target,
// and Contents/CodeResources.sig holds the raw Ed25519 signature of exactly those bytes.
namespace kalvoro::bundle_signature {

inline constexpr auto resourcesPath = "Contents/CodeResources.json";
inline constexpr auto signaturePath = "Contents/CodeResources.sig";

// The listing of the bundle as it is now (sorted, pretty JSON). Throws FileError when a file
// cannot be read or the bundle holds anything other than folders, files and links.
QByteArray describe(const QString &bundlePath);

// Writes the listing and its signature. Throws FileError, or std::invalid_argument for a
// malformed key.
void sign(const QString &bundlePath, QByteArrayView secretKey);

// True when the listing matches the bundle exactly (nothing missing, extra or changed) and,
// with a key, its signature verifies. Without a key the listing is still checked.
bool verify(const QString &bundlePath, const std::optional<QByteArray> &publicKey);

} // namespace kalvoro::bundle_signature
