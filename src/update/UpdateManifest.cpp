#include "UpdateManifest.h"

#include "server/WireRecords.h"

#include <QHostAddress>

#include <gnu/libc-version.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

bool isLoopback(const QString &host)
{
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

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
    // The archive replaces the application: it comes over TLS, or from this machine (a
    // development service), never from a file or an unencrypted host elsewhere.
    const QString scheme = resolved.scheme().toLower();
    if (scheme == u"https" && !resolved.host().isEmpty())
        return resolved;
    if (scheme == u"http" && isLoopback(resolved.host()))
        return resolved;
    return std::nullopt;
}

QString UpdateManifest::shownNotes() const
{
    if (notes.size() <= maxShownNotes)
        return notes;
    // Nobody reads that far; a text this long would only hold the window up while it is laid out.
    QString shown = notes.left(maxShownNotes);
    if (const qsizetype lineEnd = shown.lastIndexOf(u'\n'); lineEnd > 0)
        shown.truncate(lineEnd);
    else if (shown.back().isHighSurrogate())
        shown.chop(1);
    return shown + u"\n…"_s;
}

bool UpdateManifest::runs(const SystemVersion &os) const
{
    return os >= firstThree(minSystemVersion);
}

} // namespace kalvoro
