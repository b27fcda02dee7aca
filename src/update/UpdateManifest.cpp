#include "UpdateManifest.h"

#include "server/WireRecords.h"

#include <gnu/libc-version.h>

namespace kalvoro {

namespace {

SystemVersion firstThree(QStringView version)
{
    const QList<qint64> c = AppVersion::components(version);
    return {c.value(0), c.value(1), c.value(2)};
}

} // namespace

SystemVersion SystemVersion::current()
{
    return firstThree(QString::fromLatin1(gnu_get_libc_version()));
}

UpdateManifest UpdateManifest::decode(QByteArrayView data)
{
    // The service publishes the release as its own release record.
    AppRelease r = json::decode<AppRelease>(data);
    return {std::move(r.version), r.build,       std::move(r.minSystemVersion),
            std::move(r.notes),   r.publishedAt, std::move(r.downloadUrl),
            std::move(r.sha256),  r.size,        std::move(r.signature)};
}

std::optional<QUrl> UpdateManifest::resolvedDownloadURL(const QUrl &base) const
{
    if (downloadURL.isEmpty())
        return std::nullopt;
    const QUrl reference(downloadURL, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    const QUrl resolved = base.resolved(reference);
    if (!resolved.isValid() || resolved.isRelative())
        return std::nullopt;
    return resolved;
}

bool UpdateManifest::runs(const SystemVersion &os) const
{
    return os >= firstThree(minSystemVersion);
}

} // namespace kalvoro
