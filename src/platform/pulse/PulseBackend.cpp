#include "PulseBackend.h"

#include "MicCapture.h"
#include "SystemTapCapture.h"

#include <QCoro/QCoroSignal>
#include <QObject>

namespace kalvoro {

namespace {

// Carries the connection's outcome from its thread to the main thread.
class ConnectOutcome : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void finished(int error);
};

} // namespace

PulseBackend::PulseBackend(QString server, std::chrono::milliseconds timeout)
    : m_timeout(timeout), m_connection(std::move(server))
{
    // Connected before anyone asks, so a start does not wait for it; a failure here is
    // met again, and reported, by the access question of the first start.
    m_connection.connectAsync([](int) {});
}

QCoro::Task<bool> PulseBackend::requestAccess()
{
    ConnectOutcome outcome;
    const quint64 ticket = m_connection.connectAsync([&outcome](int error) {
        QMetaObject::invokeMethod(
            &outcome, [&outcome, error] { Q_EMIT outcome.finished(error); }, Qt::QueuedConnection);
    });
    const std::optional<int> error = co_await qCoro(&outcome, &ConnectOutcome::finished, m_timeout);
    // After this no outcome is posted any more; one already posted dies with `outcome`.
    m_connection.cancel(ticket);
    co_return !(error && *error == PA_ERR_ACCESS);
}

std::unique_ptr<Capture> PulseBackend::makeMicCapture(std::unique_ptr<TrackWriter> writer)
{
    return std::make_unique<MicCapture>(m_connection, std::move(writer), m_timeout);
}

std::unique_ptr<Capture> PulseBackend::makeSystemCapture(std::unique_ptr<TrackWriter> writer)
{
    return std::make_unique<SystemTapCapture>(m_connection, std::move(writer), m_timeout);
}

} // namespace kalvoro

#include "PulseBackend.moc"
