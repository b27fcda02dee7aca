#pragma once

#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace kalvoro::test {

// One request as the server received it.
struct RecordedRequest
{
    struct Part
    {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };

    std::string method;
    // Path and query as sent, for example "/v1/transcripts?limit=100".
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    // The raw body; empty for multipart/form-data, whose parts are in `parts`.
    std::string body;
    // In the order they arrived, as the server's own multipart parser read them.
    std::vector<Part> parts;

    // First value of a header, compared case-insensitively; absent when not sent.
    std::optional<std::string> header(const std::string &name) const;
};

// What the server answers.
struct ScriptedResponse
{
    int status = 200;
    // Sent as given, "Content-Type" included; nothing is added but Content-Length.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // A streamed body instead of `body`: called with the bytes sent so far, it returns the
    // next chunk, or nothing to end the body; an empty chunk sends nothing (a stall). It stops being called once the
    // client has gone or the server stops, so an endless generator is fine. Sent with `contentLength` when given,
    // chunked otherwise. With `contentLength`, a generator that ends early makes the server hang up mid-body.
    std::function<std::optional<std::string>(std::size_t offset)> stream;
    std::optional<std::size_t> contentLength;

    static ScriptedResponse json(std::string body, int status = 200)
    {
        return {status, {{"Content-Type", "application/json"}}, std::move(body)};
    }
};

// The certificate chain and key of an HTTPS server, as PEM files.
struct TlsIdentity
{
    std::string certificatePath;
    std::string keyPath;
};

// A scripted HTTP/1.1 server on 127.0.0.1 at an ephemeral port, serving on its own
// threads from construction to destruction; HTTPS when given a TLS identity. Routes match method and path exactly (the
// query is not part of the path); anything else is answered 404. Every request is recorded,
// routed or not. Thread-safe.
class LoopbackHttpServer
{
public:
    using Handler = std::function<ScriptedResponse(const RecordedRequest &)>;

    LoopbackHttpServer();
    explicit LoopbackHttpServer(const TlsIdentity &identity);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    int port() const;
    // "http://127.0.0.1:<port>" (https with TLS) followed by path (which should start with "/").
    QUrl url(const std::string &path = "/") const;

    // Replaces any earlier route for the same method and path.
    void on(const std::string &method, const std::string &path, Handler handler);
    void serve(const std::string &method, const std::string &path, ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;

private:
    struct Impl;
    LoopbackHttpServer(std::unique_ptr<httplib::Server> server, bool tls);
    std::unique_ptr<Impl> m_impl;
};

} // namespace kalvoro::test
