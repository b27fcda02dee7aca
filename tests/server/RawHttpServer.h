#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace kalvoro::test {

// A loopback peer that speaks raw bytes: it records each request exactly as it arrived
// (head and body) and answers with the given bytes, then closes the connection. For what
// a regular HTTP server will not do (leave out "Content-Type") or hides (part headers).
// Runs on the test's event loop.
class RawHttpServer
{
public:
    explicit RawHttpServer(QByteArray answer);

    QUrl url(const QString &path) const;
    const QList<QByteArray> &requests() const { return m_requests; }

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    QByteArray m_answer;
    QList<QByteArray> m_requests;
};

// How a SlowReadingServer takes a request's body.
struct ReadingPace
{
    // Bytes taken from the socket per step, and the pause after each step.
    qsizetype step = 32 * 1024;
    std::chrono::milliseconds pause{10};
    // Once this many body bytes are in, it reads nothing more (the connection stays open).
    std::optional<qint64> stallAfter;
    // Between the last byte of the body and the answer.
    std::chrono::milliseconds thinking{0};
};

// A loopback peer that reads one request's body at a fixed pace through a small receive
// buffer, so the client's upload moves at that pace, then answers with the given bytes. On
// its own thread, with plain sockets: the pace must hold while the test's thread waits.
class SlowReadingServer
{
public:
    SlowReadingServer(ReadingPace pace, QByteArray answer);
    ~SlowReadingServer();
    SlowReadingServer(const SlowReadingServer &) = delete;
    SlowReadingServer &operator=(const SlowReadingServer &) = delete;

    QUrl url(const QString &path) const;

private:
    void serve();
    // Reads at most `size` bytes into `into`; false once the peer has gone or the server stops.
    bool readSome(int fd, QByteArray &into, qsizetype size);

    ReadingPace m_pace;
    QByteArray m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace kalvoro::test
