#pragma once

#include "AppVersion.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace kalvoro {

// The version of the system a release must run on. On Linux this is the C library's
// version (the only system component a release's binaries are tied to).
struct SystemVersion
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;

    // The running glibc.
    static SystemVersion current();
    friend auto operator<=>(const SystemVersion &, const SystemVersion &) = default;
};

// The release the service offers, as published at "app/linux/latest".
struct UpdateManifest
{
    QString version;
    qint64 build = 0;
    // Lowest glibc version the release runs on, dotted numbers.
    QString minSystemVersion;
    QString notes;
    QDateTime publishedAt;
    // The zip of the application bundle, absolute or relative to the manifest's address.
    QString downloadURL;
    // Hexadecimal, either case.
    QString sha256;
    qint64 size = 0;
    // Base64 of the Ed25519 signature of the archive's bytes.
    std::optional<QString> signature;

    bool operator==(const UpdateManifest &) const = default;

    // Strict: a missing required member, a wrong type or an unreadable date throws
    // json::DecodingError. Unknown members are ignored; "signature" may be absent or null.
    static UpdateManifest decode(QByteArrayView data);

    AppVersion appVersion() const { return {version, build}; }

    // Standard reference resolution against base; absent when downloadURL is not a valid
    // URL reference, or resolves to anything but https, or http on this machine.
    std::optional<QUrl> resolvedDownloadURL(const QUrl &base) const;

    // The notes as the update prompt shows them: whole, or the lines that fit in
    // maxShownNotes characters and a closing "…".
    static constexpr qsizetype maxShownNotes = 10'000;
    QString shownNotes() const;

    // Whether the release's minimum (first three components, missing ones 0) is at most os.
    bool runs(const SystemVersion &os) const;
};

} // namespace kalvoro
