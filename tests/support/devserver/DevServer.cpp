/*
 * Starts the server executable as a child process, learns its address from the first line it
 * prints, and ends it again. The constructor starts it and the address lands in m_baseURL, whose
 * port restart later reuses, so a restart needs one successful start before it. The operator calls
 * each build an argument list and hand it to command, which runs a separate short-lived process on
 * the same database file. Failures of either kind come out as std::runtime_error.
 */
#include "DevServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kalvoro::test {

namespace {

// Applied twice in a row by start, once to the launch and once to the wait for the address, so a
// start may block for about 40 seconds.
constexpr int startTimeoutMs = 20'000;
constexpr int commandTimeoutMs = 60'000;

std::runtime_error failure(const QString &text)
{
    return std::runtime_error(text.toStdString());
}

} // namespace

QString DevServer::devUserID()
{
    return u"u-dev"_s;
}

QString DevServer::executable()
{
    return QStringLiteral(KALVORO_DEVSERVER_EXECUTABLE);
}

// If start throws here the destructor does not run, so start ends the child itself before it
// reports a missing address.
DevServer::DevServer(Options options) : m_options(std::move(options))
{
    if (!m_dir.isValid())
        throw failure(u"no temporary folder: "_s + m_dir.errorString());
    // Port 0 lets the system pick a free port; the number picked comes back in the line that start
    // reads.
    start(u"127.0.0.1:0"_s);
}

DevServer::~DevServer()
{
    stop();
}

QString DevServer::databasePath() const
{
    return m_dir.filePath(u"devserver.sqlite3"_s);
}

QString DevServer::dataDirectory() const
{
    return m_dir.filePath(u"uploads"_s);
}

bool DevServer::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void DevServer::start(const QString &listen)
{
    QStringList arguments = {u"serve"_s,      u"--listen"_s,       listen,
                             u"--db"_s,       databasePath(),      u"--data"_s,
                             dataDirectory(), u"--step-seconds"_s, QString::number(m_options.stepSeconds)};
    // An option left out keeps the server's own default. An optional that holds 0 still counts as
    // set, so an accessTTLSeconds of 0 passes "--access-ttl 0".
    if (m_options.autoConfirm)
        arguments << u"--auto-confirm"_s;
    if (m_options.autoApprove)
        arguments << u"--auto-approve"_s;
    if (m_options.accessTTLSeconds)
        arguments << u"--access-ttl"_s << QString::number(*m_options.accessTTLSeconds);
    if (m_options.loginTTLSeconds)
        arguments << u"--login-ttl"_s << QString::number(*m_options.loginTTLSeconds);
    if (m_options.releaseManifest)
        arguments << u"--release-manifest"_s << *m_options.releaseManifest;
    arguments << m_options.extraArguments;

    m_process = std::make_unique<QProcess>();
    // The request log goes where the test's own output goes.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(executable(), arguments);
    if (!m_process->waitForStarted(startTimeoutMs))
        throw failure(u"kalvoro-devserver did not start: "_s + m_process->errorString());

    const QDeadlineTimer deadline(startTimeoutMs);
    // A wake-up may bring half a line, so the wait repeats until a whole line is there, the
    // process ends or the deadline passes. The lower bound of 1 ms matters because a negative
    // timeout would wait without end.
    while (!m_process->canReadLine()) {
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired() ||
            !m_process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
    }
    const QByteArray line = m_process->canReadLine() ? m_process->readLine() : QByteArray();
    const QString text = QString::fromUtf8(line).trimmed();
    if (!text.startsWith(u"listening "_s)) {
        m_process->kill();
        m_process->waitForFinished();
        throw failure(u"kalvoro-devserver did not start listening (exit code %1)"_s.arg(m_process->exitCode()));
    }
    m_baseURL = QUrl(text.mid(10));
}

void DevServer::kill()
{
    if (!isRunning())
        return;
    m_process->kill();
    m_process->waitForFinished();
}

void DevServer::stop()
{
    if (!isRunning())
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(10'000)) {
        m_process->kill();
        m_process->waitForFinished();
    }
}

void DevServer::restart()
{
    // Returns at once when kill has already ended the process.
    stop();
    // The port may take a moment to be free again.
    for (int attempt = 0;; ++attempt) {
        try {
            // start sets m_baseURL only on success, so the port survives failed attempts.
            start(u"127.0.0.1:%1"_s.arg(m_baseURL.port()));
            return;
        } catch (const std::runtime_error &) {
            // Attempts run from 0 to 20: 21 starts with 20 pauses of 100 ms between them, then the
            // last error goes to the caller.
            if (attempt == 20)
                throw;
            QThread::msleep(100);
        }
    }
}

QString DevServer::command(QStringList arguments) const
{
    // The list is a copy, so appending leaves the caller's untouched. {"users"} runs as "users
    // --db <folder>/devserver.sqlite3".
    arguments << u"--db"_s << databasePath();
    QProcess process;
    process.start(executable(), arguments);
    if (!process.waitForFinished(commandTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw failure(u"kalvoro-devserver %1 failed: %2"_s.arg(arguments.join(u' '),
                                                               QString::fromUtf8(process.readAllStandardError())));
    return QString::fromUtf8(process.readAllStandardOutput());
}

void DevServer::confirm(std::optional<QString> loginToken) const
{
    QStringList arguments{u"confirm"_s};
    if (loginToken)
        arguments << *loginToken;
    command(arguments);
}

void DevServer::approve(std::optional<QString> userID) const
{
    QStringList arguments{u"approve"_s};
    if (userID)
        arguments << *userID;
    command(arguments);
}

void DevServer::setStatus(const QString &userID, const QString &status) const
{
    command({u"set-status"_s, userID, status});
}

void DevServer::setQuota(const QString &userID, qint64 limitSeconds, std::optional<qint64> usedSeconds) const
{
    QStringList arguments{u"set-quota"_s, userID, QString::number(limitSeconds)};
    // A used value of 0 is still sent: ("u-dev", 3600, 0) becomes "set-quota u-dev 3600 0", while
    // no value ends the command after 3600.
    if (usedSeconds)
        arguments << QString::number(*usedSeconds);
    command(arguments);
}

void DevServer::seed(const QString &userID, int count, const QString &clientIDPrefix) const
{
    command({u"seed"_s, u"--user"_s, userID, u"--count"_s, QString::number(count), u"--client-id-prefix"_s,
             clientIDPrefix});
}

QString DevServer::users() const
{
    return command({u"users"_s});
}

} // namespace kalvoro::test
