#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// The steps of publishing a release, shared by the kalvoro-release tool and the tests.
// Every function throws std::runtime_error with a message for the person running the tool.
namespace kalvoro::release {

// Environment variable that may hold the Base64 secret key instead of a key file.
inline constexpr auto secretKeyVariable = "KALVORO_UPDATE_SECRET_KEY";

// Creates a new key pair; the secret key goes to a new file (mode 0600, never overwritten)
// as Base64. Returns the public key as Base64.
QString generateKeys(const QString &secretKeyFile);

// The 64-byte secret key from the file, or else from KALVORO_UPDATE_SECRET_KEY; absent when
// neither is given. A malformed key throws.
std::optional<QByteArray> loadSecretKey(const std::optional<QString> &secretKeyFile);
QString publicKeyBase64(const QByteArray &secretKey);

// Writes "KalvoroUpdatePublicKey" into the bundle's Contents/Info.json.
void setPublicKey(const QString &bundlePath, const QString &publicKeyBase64);

// Contents/CodeResources.json and its signature.
void signBundle(const QString &bundlePath, const QByteArray &secretKey);

// The highest GLIBC_x.y symbol version any ELF file of the bundle needs; empty when none.
QString requiredGlibc(const QString &bundlePath);

struct ManifestInput
{
    QString bundlePath; // version and build come from its Info.json
    QString zipPath;
    QString downloadURL;
    QString notes;
    QDateTime publishedAt;
    // Default: requiredGlibc(bundlePath).
    std::optional<QString> minSystemVersion;
    // Absent: the manifest carries no signature.
    std::optional<QByteArray> secretKey;
};

// The release manifest (sorted, pretty JSON).
QByteArray makeManifest(const ManifestInput &input);

} // namespace kalvoro::release
