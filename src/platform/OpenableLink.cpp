/*
 * Decides by scheme and origin whether a link may be opened. Only the combinations listed here
 * pass, and whatever matches none of them falls through to nothing at the end.
 */
#include "OpenableLink.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

std::optional<QUrl> openableLink(const QUrl &url, LinkOrigin origin)
{
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") {
        if (url.host().isEmpty())
            return std::nullopt;
        return url;
    }
    if (scheme == u"tg")
        return url;
    if (scheme == u"http" && origin == LinkOrigin::service) {
        if (!isLoopbackHost(url.host()))
            return std::nullopt;
        return url;
    }
    if (scheme == u"mailto" && origin == LinkOrigin::summary) {
        const QString addresses = url.path(QUrl::FullyDecoded).trimmed();
        if (addresses.isEmpty())
            return std::nullopt;
        // Built afresh from the path alone, so mailto:X?subject=Y comes out as mailto:X.
        QUrl mail;
        mail.setScheme(u"mailto"_s);
        mail.setPath(addresses, QUrl::DecodedMode);
        if (!mail.isValid())
            return std::nullopt;
        return mail;
    }
    return std::nullopt;
}

} // namespace kalvoro
