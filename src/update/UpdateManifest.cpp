#include "UpdateManifest.h"

#include "server/LenientISO8601DateTranscoder.h"
#include "json/JsonSchema.h"

#include <gnu/libc-version.h>

namespace kalvoro::json {

template <>
struct Schema<UpdateManifest>
{
    using Dates = LenientISO8601DateTranscoder;
    using M = UpdateManifest;
    static constexpr auto fields = std::tuple{
        field("version", &M::version),
        field("build", &M::build),
        field("min_system_version", &M::minSystemVersion),
        field("notes", &M::notes),
        field("published_at", &M::publishedAt),
        field("download_url", &M::downloadURL),
        field("sha256", &M::sha256),
        field("size", &M::size),
        field("signature", &M::signature),
    };
};

} // namespace kalvoro::json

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
    return json::decode<UpdateManifest>(data);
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
