#pragma once

#include <QList>
#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>

#include <coroutine>

namespace kalvoro::api {

// Awaits the reply's next sign of life: its head, more data, or its end. Callers loop on
// the state they want; a wake-up that changed nothing they need is harmless.
class ReplyActivity
{
public:
    explicit ReplyActivity(QNetworkReply *reply) : m_reply(reply) {}

    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_awaiting = awaiting;
        QNetworkReply *reply = m_reply;
        const auto wake = [this] { resume(); };
        m_connections = {
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, wake),
            QObject::connect(reply, &QIODevice::readyRead, reply, wake),
            QObject::connect(reply, &QNetworkReply::finished, reply, wake),
            QObject::connect(reply, &QObject::destroyed, reply, wake),
        };
    }

    void await_resume() const noexcept {}

private:
    void resume()
    {
        for (const auto &c : m_connections)
            QObject::disconnect(c);
        m_connections.clear();
        if (auto h = std::exchange(m_awaiting, {}))
            h.resume();
    }

    QPointer<QNetworkReply> m_reply;
    std::coroutine_handle<> m_awaiting;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace kalvoro::api
