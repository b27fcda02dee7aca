#pragma once

#include <QUrl>

#include <optional>

namespace kalvoro {

// Where a link the application might open comes from.
enum class LinkOrigin {
    // The service's own links (the sign-in bot): https and tg, and http only on this
    // machine, where a development service answers without TLS.
    service,
    // A link written in a summary: https, tg and mail addresses.
    summary,
};

// The form of `url` the application hands to the desktop, or nothing when it does not open
// such links (files, scripts, custom handlers, relative links, anything a program could take
// for an option). A mail link keeps only its addresses: a query could name attachments or a
// prepared text.
std::optional<QUrl> openableLink(const QUrl &url, LinkOrigin origin);

} // namespace kalvoro
