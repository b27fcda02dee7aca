#pragma once

#include "Http.h"

#include <chrono>

class QNetworkAccessManager;

namespace kalvoro::api {

struct TransportOptions
{
    // A transfer that makes no progress for this long fails with TimeoutError.
    std::chrono::milliseconds idleTimeout{60'000};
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
