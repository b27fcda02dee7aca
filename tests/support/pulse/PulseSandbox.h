#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <vector>

namespace kalvoro::testing {

class TonePlayer;

// A private PulseAudio daemon in its own temporary folder, reached through its own
// socket; no system or session daemon is involved. Stopped when the object goes (and
// by the kernel if the test process dies first).
class PulseSandbox
{
public:
    struct Options
    {
        // Run the daemon as user "nobody" with cookie authentication, so that a client
        // with another cookie is refused for lack of access. Needs root.
        bool foreignOwner = false;
    };

    // `script`: the daemon's configuration after its protocol module ("load-module …",
    // "set-default-sink …").
    explicit PulseSandbox(QStringList script, Options options);
    explicit PulseSandbox(QStringList script) : PulseSandbox(std::move(script), Options{}) {}
    ~PulseSandbox();

    PulseSandbox(const PulseSandbox &) = delete;
    PulseSandbox &operator=(const PulseSandbox &) = delete;

    // Starts the daemon and waits until it answers. Returns false with the reason in `error`.
    bool start(QString *error = nullptr);
    void stop();
    // SIGKILL, as when the server crashes. `start` brings it back on the same socket.
    void kill();
    // SIGSTOP and SIGCONT: a server that stops answering without going away. Safe from
    // any thread; a paused server is resumed before it is stopped.
    void pause();
    void resume();

    // The libpulse server string ("unix:/…/native").
    QString server() const;
    QString directory() const { return m_dir.path(); }
    // A cookie the daemon does not accept (foreignOwner only).
    QString foreignCookie() const { return m_dir.filePath(QStringLiteral("client.cookie")); }

    // Runs pactl against the daemon; false when it fails.
    bool pactl(const QStringList &arguments, QByteArray *output = nullptr) const;

    // A call output ("call", 48 kHz stereo, the default output) and a virtual microphone:
    // a null output "micsink" (44.1 kHz mono) whose monitor is remapped as the source
    // "microphone", the default input. Play into "micsink" to speak into the microphone.
    static QStringList callAndMicrophone();

    static bool canRunForeignOwner();

private:
    bool keepSinksAwake(QString *error);

    QStringList m_script;
    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_daemon;
    std::atomic<qint64> m_pid = 0;
    std::vector<std::unique_ptr<TonePlayer>> m_keepers;
};

} // namespace kalvoro::testing
