#pragma once

// The HTTP side of the development service: every operation of the app's REST client under
// one path prefix on a loopback address, and the background step that moves uploads and
// summaries through their states.

#include <QString>

#include <memory>
#include <optional>

namespace httplib {
class Server;
}

namespace kalvoro::devserver {

struct ServiceOptions
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 8080;
    QString prefix = QStringLiteral("/v1");
    QString databasePath;
    QString dataDirectory;
    qint64 accessLifetimeMs = 900'000;
    qint64 loginLifetimeMs = 600'000;
    qint64 stepMs = 2000;
    bool autoConfirm = false;
    bool autoApprove = false;
    std::optional<QString> releaseManifest;
    QString botName = QStringLiteral("KalvoroDevBot");
    bool quiet = false;
};

class Service
{
public:
    // Opens (and creates) the database and the data folder. Throws std::runtime_error.
    explicit Service(ServiceOptions options);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    // Binds the address; returns the port (the chosen one for port 0). Throws std::runtime_error.
    int bind();
    // Serves until stop(); runs the processing step on a thread of its own meanwhile.
    void run();
    // Whether run() accepts connections yet (or still).
    bool isRunning() const;
    // Safe from any thread.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace kalvoro::devserver
