#pragma once

#include "Http.h"

#include <chrono>

class QNetworkAccessManager;

namespace kalvoro::api {

struct TransportOptions
{
    // A transfer that makes no progress for this long fails with TimeoutError.
    std::chrono::milliseconds idleTimeout{60'000};
    // While a body moves (the request's going out, or the answer's coming in), fewer than
    // `minimumRate` bytes per second on average over the last `rateWindow` end it with
    // TimeoutError. A slow link that keeps moving never meets it, however long the upload;
    // a body dripping a byte at a time, just often enough to beat the idle timeout, does.
    // The wait for the answer's head after the request's body is out is the idle timeout's.
    std::chrono::milliseconds rateWindow{60'000};
    qint64 minimumRate = 1024; // bytes per second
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
