#pragma once

#include "Http.h"

#include <chrono>

class QNetworkAccessManager;

namespace kalvoro::api {

struct TransportOptions
{
    // A transfer that makes no progress for this long fails with TimeoutError.
    std::chrono::milliseconds idleTimeout{60'000};
    // However it trickles, a request ends with TimeoutError after this long, plus the time
    // its request body takes at `minimumUploadRate`: a slow upload of long tracks still
    // finishes, a body dripping a byte at a time does not hold a call for ever.
    std::chrono::milliseconds totalTimeout{120'000};
    qint64 minimumUploadRate = 32 * 1024; // bytes per second
    // A JSON answer longer than this fails with BodyTooLargeError instead of filling memory.
    qint64 maxJSONBytes = 8 * 1024 * 1024;
};

// The last stage of every call: sends the request to base URL + path + query through the
// application's one QNetworkAccessManager and returns once the response head is in; the
// body stays on the wire until it is collected. Throws TransportError, or the body's own
// read error.
QCoro::Task<HttpResponse> sendOverNetwork(QNetworkAccessManager *network, HttpRequest request,
                                          std::shared_ptr<RequestBody> body, QUrl baseURL, TransportOptions options);

// base URL + path + query, the path appended to the base URL's own path.
QUrl requestURL(const QUrl &baseURL, const HttpRequest &request);

} // namespace kalvoro::api
