/*
 * Wraps a cpp-httplib server so that a test can script its answers and read back what it was
 * asked. Catch-all patterns lead to one function, which reads the body, records the request, looks
 * up the route and turns the scripted answer into a whole or streamed response. The lock guards
 * the routes and the recorded requests, which the server's threads share with the test.
 * Construction returns once the server accepts connections; destruction ends running streams
 * before it joins the serving thread.
 */
#include "LoopbackHttpServer.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>

namespace kalvoro::test {

namespace {

bool sameText(const std::string &a, const std::string &b)
{
    // The four-iterator form makes texts of different length unequal. The characters are taken as
    // unsigned because tolower is undefined for negative values other than EOF.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

std::optional<std::string> RecordedRequest::header(const std::string &name) const
{
    for (const auto &[key, value] : headers)
        if (sameText(key, name))
            return value;
    return std::nullopt;
}

struct LoopbackHttpServer::Impl
{
    std::unique_ptr<httplib::Server> owned;
    // Declared after `owned`, since members are initialised in that order and this binds to what
    // `owned` holds.
    httplib::Server &server;
    std::thread thread;
    int port = 0;
    bool tls = false;
    // Written by the destructor's thread and read by the threads that stream bodies.
    std::atomic_bool stopping = false;

    explicit Impl(std::unique_ptr<httplib::Server> s, bool secure) : owned(std::move(s)), server(*owned), tls(secure) {}

    mutable std::mutex lock;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<RecordedRequest> requests;

    // Bodies are read here rather than by the library, so multipart parts keep their order.
    void handle(const httplib::Request &request, httplib::Response &response, const httplib::ContentReader *reader)
    {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.target = request.target;
        recorded.path = request.path;
        recorded.headers.assign(request.headers.begin(), request.headers.end());
        recorded.body = request.body;
        const auto appendBody = [&recorded](const char *data, std::size_t size) {
            recorded.body.append(data, size);
            return true;
        };
        // The reader is null for GET and OPTIONS, which are registered without one.
        if (reader && request.is_multipart_form_data()) {
            (*reader)(
                [&recorded](const httplib::MultipartFormData &part) {
                    // Called at the start of a part, before its data, so parts.back() below is the
                    // part being read. The data may come in several pieces.
                    recorded.parts.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&recorded](const char *data, std::size_t size) {
                    recorded.parts.back().content.append(data, size);
                    return true;
                });
        } else if (reader) {
            (*reader)(appendBody);
        }

        Handler handler;
        {
            // The handler is copied under the lock but run after it is released, so it can block
            // or call on() and requests() without a deadlock.
            std::lock_guard guard(lock);
            requests.push_back(recorded);
            const auto route = routes.find({request.method, request.path});
            if (route != routes.end())
                handler = route->second;
        }
        const ScriptedResponse scripted = handler ? handler(recorded) : ScriptedResponse{404, {}, "no route"};
        answer(scripted, response);
    }

    void answer(const ScriptedResponse &scripted, httplib::Response &response)
    {
        response.status = scripted.status;
        std::string contentType = "application/octet-stream";
        for (const auto &[key, value] : scripted.headers) {
            if (sameText(key, "Content-Type")) {
                // Only the streaming calls below use this value; a plain body is sent with just
                // the scripted headers.
                contentType = value;
                if (scripted.stream)
                    continue; // the content provider sends it
            }
            response.set_header(key, value);
        }
        if (!scripted.stream) {
            // Assigned directly because set_content would set a Content-Type of its own.
            response.body = scripted.body;
            return;
        }
        // Copied, since the library calls the provider after this function has returned and
        // `scripted` is gone.
        auto generator = scripted.stream;
        const bool fixedLength = scripted.contentLength.has_value();
        auto provide = [this, generator, fixedLength](std::size_t offset, httplib::DataSink &sink) {
            // Checked before each chunk, so an endless generator ends at shutdown; one that blocks
            // inside its call still delays it.
            if (stopping)
                return false;
            // With contentLength 10 and a first chunk of 6 bytes, the next call gets offset 6;
            // returning nothing there leaves 4 announced bytes unsent. After an empty chunk the
            // offset stays the same.
            const std::optional<std::string> chunk = generator(offset);
            if (!chunk && fixedLength)
                return false; // short of the announced length: hang up
            if (!chunk) {
                sink.done();
                return true;
            }
            // An empty chunk would end a chunked body; it only stalls.
            if (chunk->empty())
                return sink.is_writable();
            return sink.write(chunk->data(), chunk->size());
        };
        if (scripted.contentLength)
            response.set_content_provider(
                *scripted.contentLength, contentType,
                [provide](std::size_t offset, std::size_t, httplib::DataSink &sink) { return provide(offset, sink); });
        else
            response.set_chunked_content_provider(contentType, provide);
    }
};

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(std::make_unique<httplib::Server>(), false) {}

LoopbackHttpServer::LoopbackHttpServer(const TlsIdentity &identity)
    : LoopbackHttpServer(
          std::make_unique<httplib::SSLServer>(identity.certificatePath.c_str(), identity.keyPath.c_str()), true)
{}

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<httplib::Server> server, bool tls)
    : m_impl(std::make_unique<Impl>(std::move(server), tls))
{
    Impl *impl = m_impl.get();
    // Both throws come before the thread starts. An exception here skips the destructor, and
    // destroying a joinable std::thread would terminate the process.
    if (!impl->server.is_valid())
        throw std::runtime_error("the loopback server could not load its TLS identity");
    const auto handler = [impl](const httplib::Request &request, httplib::Response &response) {
        impl->handle(request, response, nullptr);
    };
    const auto reading = [impl](const httplib::Request &request, httplib::Response &response,
                                const httplib::ContentReader &reader) { impl->handle(request, response, &reader); };
    const std::string any = ".*";
    // The library also sends HEAD requests here, with "HEAD" as their method, so they need a route
    // of their own.
    impl->server.Get(any, handler);
    impl->server.Post(any, reading);
    impl->server.Put(any, reading);
    impl->server.Patch(any, reading);
    impl->server.Delete(any, reading);
    impl->server.Options(any, handler);
    // In seconds: a connection left idle gives its thread back after that.
    impl->server.set_keep_alive_timeout(1);
    // Binding here, ahead of the thread, makes the port known to the caller and a failure
    // reportable.
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0)
        throw std::runtime_error("the loopback server could not bind a port");
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // stop() does nothing before the accept loop runs, so a server stopped too early would never end.
    while (!impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Set before stop(), so that streams in progress end and their threads can finish.
    m_impl->stopping = true;
    m_impl->server.stop();
    // Once this returns no handler uses the Impl any longer, and it can be freed.
    m_impl->thread.join();
}

int LoopbackHttpServer::port() const
{
    return m_impl->port;
}

QUrl LoopbackHttpServer::url(const std::string &path) const
{
    const std::string scheme = m_impl->tls ? "https" : "http";
    return QUrl(QString::fromStdString(scheme + "://127.0.0.1:" + std::to_string(m_impl->port) + path));
}

// Can be called while the server runs; a request that has already copied its handler keeps the old
// one.
void LoopbackHttpServer::on(const std::string &method, const std::string &path, Handler handler)
{
    std::lock_guard guard(m_impl->lock);
    m_impl->routes[{method, path}] = std::move(handler);
}

void LoopbackHttpServer::serve(const std::string &method, const std::string &path, ScriptedResponse response)
{
    // Each request gets its own copy of the response, so state a stream generator holds by value
    // starts afresh each time.
    on(method, path, [response = std::move(response)](const RecordedRequest &) { return response; });
}

// Returns a copy. A request is recorded before its handler runs, so a client that has its answer
// finds the request here.
std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    std::lock_guard guard(m_impl->lock);
    return m_impl->requests;
}

} // namespace kalvoro::test
