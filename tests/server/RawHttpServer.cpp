/*
 * Two loopback peers that give tests control over the bytes and the pace of HTTP. RawHttpServer
 * lives on the event loop: it gathers a request until head and announced body are complete,
 * records it, answers and closes. SlowReadingServer handles one connection on its own thread,
 * which the constructor starts once the port is known and the destructor stops through a flag and
 * a join. Its waits for the socket use polls of 20 ms, so that flag is noticed soon.
 */
#include "RawHttpServer.h"

#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kalvoro::test {

RawHttpServer::RawHttpServer(QByteArray answer) : m_answer(std::move(answer))
{
    // No port is given, so the system picks a free one, and `url` reports it.
    m_server.listen(QHostAddress::LocalHost);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

QUrl RawHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

void RawHttpServer::serve(QTcpSocket *socket)
{
    // A request can arrive in pieces. The shared buffer lives as long as the connected lambda and
    // collects them across calls.
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
        *received += socket->readAll();
        const qsizetype headEnd = received->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : received->left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // With the blank line at 100 and a length of 5, the request is complete at 109 bytes.
        if (received->size() < headEnd + 4 + length)
            return;
        m_requests.append(*received);
        socket->write(m_answer);
        // Closes only after the pending answer has been written.
        socket->disconnectFromHost();
    });
}

SlowReadingServer::SlowReadingServer(ReadingPace pace, QByteArray answer) : m_pace(pace), m_answer(std::move(answer))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen so the accepted socket has it from the handshake on: the kernel then
    // cannot take megabytes of the body ahead of the reader.
    const int buffer = 64 * 1024;
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here; getsockname below fetches the one the system chose.
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("SlowReadingServer: cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

SlowReadingServer::~SlowReadingServer()
{
    m_stopping = true;
    // The thread uses the listener, so it must end before the descriptor is closed.
    m_thread.join();
    ::close(m_listener);
}

QUrl SlowReadingServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

bool SlowReadingServer::readSome(int fd, QByteArray &into, qsizetype size)
{
    pollfd ready{fd, POLLIN, 0};
    while (!m_stopping) {
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        const qsizetype before = into.size();
        into.resize(before + size);
        const ssize_t n = ::recv(fd, into.data() + before, size_t(size), 0);
        // Trims the buffer to what arrived; an error gives -1 and counts as nothing.
        into.resize(before + std::max<ssize_t>(n, 0));
        return n > 0;
    }
    return false;
}

void SlowReadingServer::serve()
{
    pollfd pending{m_listener, POLLIN, 0};
    while (!m_stopping && ::poll(&pending, 1, 20) <= 0) {
    }
    if (m_stopping)
        return;
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    QByteArray received;
    qsizetype headEnd = -1;
    while (headEnd < 0 && readSome(fd, received, 4096))
        headEnd = received.indexOf("\r\n\r\n");
    qint64 length = 0;
    for (const QByteArray &line : received.left(headEnd).split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    // The last read of the head may already hold body bytes: 4096 bytes with the blank line at 300
    // give 3792.
    qint64 body = received.size() - (headEnd + 4);
    bool open = headEnd >= 0;
    while (open && body < length) {
        if (m_pace.stallAfter && body >= *m_pace.stallAfter) {
            // Holds the connection without reading until the client gives up.
            pollfd hangUp{fd, POLLRDHUP, 0};
            while (!m_stopping &&
                   (::poll(&hangUp, 1, 20) <= 0 || !(hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR)))) {
            }
            open = false;
            break;
        }
        // Drops each step once counted, so a large upload does not pile up in memory.
        received.clear();
        open = readSome(fd, received, std::min<qint64>(m_pace.step, length - body));
        body += received.size();
        std::this_thread::sleep_for(m_pace.pause);
    }
    if (open) {
        std::this_thread::sleep_for(m_pace.thinking);
        ::send(fd, m_answer.constData(), size_t(m_answer.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Reads on until the client closes, so the answer is not cut short by an early close.
        QByteArray ignored;
        while (readSome(fd, ignored, 4096)) {
        }
    }
    ::close(fd);
}

} // namespace kalvoro::test
