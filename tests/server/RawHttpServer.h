#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QUrl>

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

} // namespace kalvoro::test
