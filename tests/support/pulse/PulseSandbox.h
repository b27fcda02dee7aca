#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace kalvoro::testing {

class TonePlayer;

// A private sound server in its own temporary folder, reached through its own socket; no
// system or session daemon is involved. Stopped when the object goes (and by the kernel if
// the test process dies first).
//
// Either PulseAudio, or PipeWire as most desktops run it: the `pipewire` daemon, the
// `wireplumber` session manager and `pipewire-pulse`, which the application talks to, each
// with the sandbox's own runtime, configuration and state folders and a private session bus.
// The same script ("load-module …", "set-default-sink …") builds the same outputs and
// sources on both: on PipeWire it is played through pactl into pipewire-pulse.
class PulseSandbox
{
public:
    enum class Server { pulseAudio, pipeWire };

    struct Options
    {
        // Run the daemon as user "nobody" with cookie authentication, so that a client
        // with another cookie is refused for lack of access. Needs root; PulseAudio only.
        bool foreignOwner = false;
        Server server = defaultServer();
    };

    // PipeWire when KALVORO_SOUND_SERVER is "pipewire" (the "@PipeWire" copies of the
    // tests), else PulseAudio.
    static Server defaultServer();
    static const char *serverName(Server server) { return server == Server::pipeWire ? "PipeWire" : "PulseAudio"; }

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
    // SIGKILL, as when the server crashes: PulseAudio, or pipewire-pulse (PipeWire itself
    // and the session manager go on). `start` brings it back on the same socket, with the
    // script's outputs and sources made again.
    void kill();
    // SIGSTOP and SIGCONT: a server that stops answering without going away. Safe from
    // any thread; a paused server is resumed before it is stopped.
    void pause();
    void resume();

    Server kind() const { return m_options.server; }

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

    // A Bluetooth-like output `name`, 48 kHz stereo: a tunnel into the null output `far` with
    // `latency` of fixed buffering, as a headset's link has. Playback streams on it see the
    // latency; on PulseAudio its monitor does too. PulseAudio's own tunnel (the daemon connects
    // to itself), on PipeWire the tunnel module run by a pw-cli the sandbox keeps (pipewire-pulse
    // cannot load a tunnel to itself: it waits for its own answer). Call after `start`.
    bool addTunnelledOutput(const QString &name, const QString &far, std::chrono::milliseconds latency,
                            QString *error = nullptr);

private:
    bool startPulseAudio(QString *error);
    bool startPipeWire(QString *error);
    bool startPipeWirePulse(QString *error);
    bool runScript(QString *error);
    bool waitForServer(QProcess &daemon, const QString &log, QString *error);
    std::unique_ptr<QProcess> spawn(const QString &program, const QStringList &arguments, const QString &log,
                                    const QProcessEnvironment &environment) const;
    QProcessEnvironment daemonEnvironment() const;
    bool keepSinksAwake(QString *error);

    QStringList m_script;
    Options m_options;
    QTemporaryDir m_dir;
    // PulseAudio, or pipewire-pulse.
    std::unique_ptr<QProcess> m_daemon;
    // PipeWire's session bus, daemon and session manager, in start order.
    std::vector<std::unique_ptr<QProcess>> m_pipeWire;
    std::atomic<qint64> m_pid = 0;
    // Where pactl reaches pipewire-pulse while it is being set up; empty: `server()`.
    QString m_pactlServer;
    std::vector<std::unique_ptr<TonePlayer>> m_keepers;
};

} // namespace kalvoro::testing
