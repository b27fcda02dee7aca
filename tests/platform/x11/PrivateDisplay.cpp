/*
 * Starts an X server as a child process, points DISPLAY at it and puts the old value back at the
 * end; helper clients and xdotool run as further child processes. Build the display first, since a
 * child takes its copy of DISPLAY when it starts. Failures show as state or a false result, and
 * each wait gives up after 10 seconds.
 */
#include "PrivateDisplay.h"

using namespace Qt::StringLiterals;

namespace kalvoro::test {

PrivateDisplay::PrivateDisplay()
{
    // qgetenv returns an empty array both for an unset and for an empty variable, so the flag
    // tells the destructor which one to restore.
    m_hadPrevious = qEnvironmentVariableIsSet("DISPLAY");
    m_previous = qgetenv("DISPLAY");
    // -displayfd: the server picks a free display and writes its number once it accepts
    // connections.
    m_server.start(u"Xvfb"_s,
                   {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s, u"640x480x24"_s});
    if (!m_server.waitForStarted(10000))
        return;
    QByteArray number;
    // The number can arrive in pieces, so reading goes on to the newline; a timeout or an exit of
    // the server ends the loop too. "99\n" becomes ":99".
    while (!number.contains('\n') && m_server.waitForReadyRead(10000))
        number += m_server.readAllStandardOutput();
    number = number.trimmed();
    if (number.isEmpty())
        return;
    m_name = u":"_s + QString::fromLatin1(number);
    qputenv("DISPLAY", m_name.toLatin1());
}

PrivateDisplay::~PrivateDisplay()
{
    kill();
    if (m_hadPrevious)
        qputenv("DISPLAY", m_previous);
    else
        qunsetenv("DISPLAY");
}

void PrivateDisplay::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.kill();
    m_server.waitForFinished(10000);
}

X11Peer::X11Peer(const QString &mode)
{
    m_process.start(QStringLiteral(KALVORO_X11_PEER), {mode});
    QByteArray output;
    while (!output.contains('\n') && m_process.waitForReadyRead(10000))
        output += m_process.readAllStandardOutput();
    m_ready = output.trimmed() == "ready";
}

X11Peer::~X11Peer()
{
    // End of input is what the peer waits for to leave; killing is the fallback.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(u"xdotool"_s, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace kalvoro::test
