#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kalvoro::test {

// A private Xvfb server for this test process: DISPLAY names it while the object lives, so
// grabs and key presses never reach the desktop the tests were started from.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay &) = delete;
    PrivateDisplay &operator=(const PrivateDisplay &) = delete;

    bool isRunning() const { return m_server.state() == QProcess::Running && !m_name.isEmpty(); }
    QString name() const { return m_name; }
    // Ends the server at once, as a crash of the display would.
    void kill();

private:
    QProcess m_server;
    QString m_name;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// Another X client (X11Peer.cpp) running until the object goes: "focus" maps a window and
// takes the input focus; "grab" holds the Ctrl+Alt+R grab first.
class X11Peer
{
public:
    explicit X11Peer(const QString &mode);
    ~X11Peer();
    X11Peer(const X11Peer &) = delete;
    X11Peer &operator=(const X11Peer &) = delete;
    bool isReady() const { return m_ready; }

private:
    QProcess m_process;
    bool m_ready = false;
};

// Runs xdotool with `arguments` on the current DISPLAY; true when it succeeded.
bool xdotool(const QStringList &arguments);

} // namespace kalvoro::test
