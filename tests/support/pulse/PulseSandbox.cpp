/*
 * Runs a private sound server for a test, either PulseAudio or a PipeWire stack with its own bus
 * and session manager, with its sockets, settings and logs in one folder. Starting spawns the
 * daemons, waits until the server answers, applies the script and, except with a foreign owner,
 * opens silent streams that keep the null sinks rendering. PulseAudio reads the script as its
 * startup file, while pipewire-pulse gets it line by line through pactl, which is also how the
 * code asks either server about its state. Stopping ends the whole stack, but a kill ends the
 * sound server alone, so that the next start can bring it back beside a PipeWire that kept
 * running.
 */
#include "PulseSandbox.h"

#include "TonePlayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <random>

#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro::testing {

namespace {

// Serves as both user id and group id when the server runs under another owner.
constexpr int nobody = 65534;

// Opening for writing empties an existing file, so a second start replaces the settings of the
// first.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

QByteArray randomBytes(int count)
{
    std::random_device device;
    QByteArray bytes(count, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(device());
    return bytes;
}

// The first path that exists wins, so the configured copy goes before the system's. An empty
// result becomes an error in startPipeWirePulse.
QString pipeWirePulseConfiguration()
{
    // tools/setup-deps.sh unpacks the package rather than install it (see there).
    for (const QString &path :
         {QStringLiteral(KALVORO_PIPEWIRE_PULSE_CONF), QStringLiteral("/usr/share/pipewire/pipewire-pulse.conf")})
        if (QFile::exists(path))
            return path;
    return {};
}

} // namespace

// Starts no process; that waits for start.
PulseSandbox::PulseSandbox(QStringList script, Options options) : m_script(std::move(script)), m_options(options) {}

PulseSandbox::~PulseSandbox()
{
    stop();
}

// Root is needed to give files to another user, and setpriv to run the server as that user.
bool PulseSandbox::canRunForeignOwner()
{
    return geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

// The lines serve both as PulseAudio startup commands and as pactl arguments split at spaces, so
// no value may contain a space. Order counts: micsink must exist before the remapped source can
// name its monitor as master, and the defaults come after the devices they name. What is played
// into micsink is heard at the microphone.
QStringList PulseSandbox::callAndMicrophone()
{
    return {
        u"load-module module-null-sink sink_name=call rate=48000 channels=2"_s,
        u"load-module module-null-sink sink_name=micsink rate=44100 channels=1 channel_map=mono"_s,
        u"load-module module-remap-source source_name=microphone master=micsink.monitor channels=1 channel_map=mono master_channel_map=mono"_s,
        u"set-default-sink call"_s,
        u"set-default-source microphone"_s,
    };
}

// An unset variable, or a value other than "pipewire" in upper or lower case, selects PulseAudio.
PulseSandbox::Server PulseSandbox::defaultServer()
{
    return qEnvironmentVariable("KALVORO_SOUND_SERVER").compare(u"pipewire"_s, Qt::CaseInsensitive) == 0
               ? Server::pipeWire
               : Server::pulseAudio;
}

// Callers that need the bare socket path cut the first 5 characters, the length of "unix:", so the
// prefix must stay as it is.
QString PulseSandbox::server() const
{
    // pipewire-pulse listens where a desktop's does, in its runtime folder.
    return u"unix:"_s + m_dir.filePath(m_options.server == Server::pipeWire ? QStringLiteral("runtime/pulse/native")
                                                                            : QStringLiteral("native"));
}

bool PulseSandbox::start(QString *error)
{
    // There is no stop before this branch, because startPipeWire may keep a running core.
    // PulseAudio starts afresh each time.
    if (m_options.server == Server::pipeWire)
        return startPipeWire(error);
    stop();
    return startPulseAudio(error);
}

QProcessEnvironment PulseSandbox::daemonEnvironment() const
{
    const QString dir = m_dir.path();
    // Begins empty instead of as a copy of the test's environment, so a variable such as
    // PULSE_SERVER or the address of the real session bus does not reach the daemons. PATH is the
    // one value taken over.
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, qEnvironmentVariable("PATH", u"/usr/bin:/bin"_s));
    environment.insert(u"HOME"_s, dir);
    environment.insert(u"XDG_CONFIG_HOME"_s, dir + u"/config"_s);
    environment.insert(u"XDG_STATE_HOME"_s, dir + u"/state"_s);
    environment.insert(u"XDG_DATA_HOME"_s, dir + u"/data"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, dir + u"/runtime"_s);
    environment.insert(u"PULSE_RUNTIME_PATH"_s,
                       dir + (m_options.server == Server::pipeWire ? u"/runtime/pulse"_s : u"/runtime"_s));
    environment.insert(u"PULSE_STATE_PATH"_s, dir + u"/state"_s);
    if (m_options.server == Server::pipeWire) {
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + dir + u"/bus"_s);
        // No system bus: no logind, no Bluetooth, no device reservation.
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, u"unix:path="_s + dir + u"/no-bus"_s);
    }
    return environment;
}

// Returns without waiting, so callers check waitForStarted themselves. With an empty log name the
// errors go to the test's own error output; otherwise they are appended to the named file, which
// keeps the output of earlier starts. The parent-death signal is tied to the thread that starts
// the child, so that thread has to outlive the daemon.
std::unique_ptr<QProcess> PulseSandbox::spawn(const QString &program, const QStringList &arguments, const QString &log,
                                              const QProcessEnvironment &environment) const
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    if (log.isEmpty())
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process->setStandardErrorFile(m_dir.filePath(log), QIODevice::Append);
    // The daemon ends with the test process, however that ends.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, arguments);
    return process;
}

bool PulseSandbox::waitForServer(QProcess &daemon, const QString &log, QString *error)
{
    // Cuts "unix:" off, so "unix:/tmp/a/native" becomes "/tmp/a/native". While m_pactlServer is
    // set, the wait is for that socket and not for the public one.
    const QString socket = m_pactlServer.isEmpty() ? server().mid(5) : m_pactlServer.mid(5);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        // A daemon that has ended will not answer any more, so the wait stops early and the log
        // goes into the error.
        if (daemon.state() != QProcess::Running)
            break;
        // The file alone proves little: a socket can outlast its server or appear before the
        // server is ready. Looking for it first saves starting pactl in vain.
        if (QFile::exists(socket) && pactl({u"info"_s}))
            return true;
        QThread::msleep(50);
    }
    if (error) {
        QFile file(m_dir.filePath(log));
        *error = QString::fromLatin1(serverName(m_options.server)) + u" did not answer: "_s +
                 QString::fromUtf8(file.open(QIODevice::ReadOnly) ? file.readAll() : "");
    }
    return false;
}

bool PulseSandbox::startPulseAudio(QString *error)
{
    const QString dir = m_dir.path();
    QDir().mkpath(dir + u"/runtime"_s);
    QDir().mkpath(dir + u"/state"_s);
    QFile::setPermissions(dir + u"/runtime"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QString protocol = u"load-module module-native-protocol-unix socket=%1"_s.arg(dir + u"/native"_s);
    if (m_options.foreignOwner) {
        // The two cookies are drawn separately, so the one in foreignCookie() does not match the
        // server's. With anonymous access off, pactl gets in by presenting server.cookie.
        writeFile(dir + u"/server.cookie"_s, randomBytes(256));
        writeFile(foreignCookie(), randomBytes(256));
        protocol += u" auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=%1"_s.arg(dir + u"/server.cookie"_s);
    } else {
        protocol += u" auth-anonymous=1"_s;
    }
    // The protocol line goes first, then the script, one command to a line.
    writeFile(dir + u"/sandbox.pa"_s, (QStringList{protocol} + m_script).join(u'\n').toUtf8() + '\n');

    // -n leaves out the default startup script, so the devices come from sandbox.pa alone. Without
    // daemonizing, the server stays a direct child whose process id is the one to signal. An idle
    // time of -1 keeps it alive with no clients, and doing without a pid file lets it run beside
    // another server of the same user.
    QStringList arguments{u"-n"_s,
                          u"-F"_s,
                          dir + u"/sandbox.pa"_s,
                          u"--daemonize=no"_s,
                          u"--exit-idle-time=-1"_s,
                          u"--use-pid-file=no"_s,
                          u"--log-target=file:%1"_s.arg(dir + u"/daemon.log"_s)};
    QString program = QStringLiteral("pulseaudio");
    if (m_options.foreignOwner) {
        // The server creates its socket, state and log in these places and reads its cookie, so
        // they must belong to the user it runs as.
        for (const QString &path : {dir, dir + u"/runtime"_s, dir + u"/state"_s, dir + u"/server.cookie"_s})
            if (::chown(QFile::encodeName(path).constData(), nobody, nobody) != 0 && error)
                *error = u"chown failed"_s;
        // Mode 0755: the new owner may write, and other users can still pass through the folder to
        // reach the socket.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                       QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        // The result is "setpriv --reuid=65534 --regid=65534 --clear-groups --pdeathsig=TERM
        // pulseaudio -n -F ...". setpriv replaces itself with pulseaudio, so the process id stays
        // the same and m_pid still names the server.
        arguments = QStringList{u"--reuid=%1"_s.arg(nobody), u"--regid=%1"_s.arg(nobody), u"--clear-groups"_s,
                                // Changing user clears the parent-death signal; setpriv sets it again.
                                u"--pdeathsig=TERM"_s, program} +
                    arguments;
        program = QStringLiteral("setpriv");
    }

    // No log name is given because the server writes daemon.log itself through --log-target;
    // waitForServer reads that file for its error text.
    m_daemon = spawn(program, arguments, {}, daemonEnvironment());
    if (!m_daemon->waitForStarted(5000)) {
        if (error)
            *error = u"pulseaudio did not start: "_s + m_daemon->errorString();
        m_daemon.reset();
        return false;
    }
    m_pid = m_daemon->processId();
    if (waitForServer(*m_daemon, u"daemon.log"_s, error))
        return m_options.foreignOwner || keepSinksAwake(error);
    stop();
    return false;
}

bool PulseSandbox::startPipeWire(QString *error)
{
    if (m_options.foreignOwner) {
        if (error)
            *error = u"the sandbox runs PipeWire as its own user only"_s;
        return false;
    }
    // After `kill` PipeWire and the session manager are still there: only pipewire-pulse
    // comes back, as when it restarts on a desktop.
    const bool coreRunning = !m_pipeWire.empty() && std::all_of(m_pipeWire.begin(), m_pipeWire.end(), [](auto &p) {
        // An empty list would pass all_of, hence the separate test for it. Tunnels from
        // addTunnelledOutput are in the list too, so one that has ended makes the whole stack
        // start again.
        return p->state() == QProcess::Running;
    });
    if (!coreRunning) {
        stop();
        const QString dir = m_dir.path();
        for (const char *folder :
             {"runtime", "state", "config/wireplumber/main.lua.d", "config/wireplumber/bluetooth.lua.d"})
            QDir().mkpath(dir + u'/' + QString::fromLatin1(folder));
        QFile::setPermissions(dir + u"/runtime"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // No hardware, cameras or Bluetooth to look for; after the "50-" files that turn them on.
        writeFile(dir + u"/config/wireplumber/main.lua.d/51-sandbox.lua"_s,
                  "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\nlibcamera_monitor.enabled = false\n");
        writeFile(dir + u"/config/wireplumber/bluetooth.lua.d/51-sandbox.lua"_s, "bluez_monitor.enabled = false\n");
        // WirePlumber does not run without a session bus: a private one, activating nothing.
        writeFile(dir + u"/bus.conf"_s,
                  u"<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                  u"<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  u"<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"_s.arg(dir)
                      .toUtf8());
        const QProcessEnvironment environment = daemonEnvironment();
        // The order follows who connects to whom: the session manager needs both the bus and
        // PipeWire, so their two sockets are awaited before it is spawned. stop later goes through
        // the list backwards.
        m_pipeWire.push_back(spawn(u"dbus-daemon"_s, {u"--nofork"_s, u"--config-file="_s + dir + u"/bus.conf"_s},
                                   u"bus.log"_s, environment));
        m_pipeWire.push_back(spawn(u"pipewire"_s, {}, u"pipewire.log"_s, environment));
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000 &&
               !(QFile::exists(dir + u"/bus"_s) && QFile::exists(dir + u"/runtime/pipewire-0"_s)))
            QThread::msleep(10);
        m_pipeWire.push_back(spawn(u"wireplumber"_s, {}, u"wireplumber.log"_s, environment));
        for (const auto &process : m_pipeWire) {
            // Shows that the program was launched, not that it is ready; whether the stack works
            // together comes out when the script runs.
            if (!process->waitForStarted(5000)) {
                if (error)
                    *error = process->program() + u" did not start: "_s + process->errorString();
                stop();
                return false;
            }
        }
    }
    if (startPipeWirePulse(error) && keepSinksAwake(error))
        return true;
    // Takes down the core as well, even one kept from an earlier start, so the next start builds
    // everything anew.
    stop();
    return false;
}

bool PulseSandbox::startPipeWirePulse(QString *error)
{
    // The silent streams are clients of the old server and go before it. Dropping a QProcess that
    // still runs kills it, so a second start without a kill replaces pipewire-pulse in the same
    // way.
    m_keepers.clear();
    m_daemon.reset();
    const QString configuration = pipeWirePulseConfiguration();
    if (configuration.isEmpty()) {
        if (error)
            *error = u"no pipewire-pulse.conf: run tools/setup-deps.sh"_s;
        return false;
    }
    // On a desktop the devices belong to PipeWire, so they are there as soon as pipewire-pulse
    // answers. Here pipewire-pulse makes them: it listens in a folder of its own until the
    // script has run, and its socket then moves to where clients look for it.
    const QString setup = m_dir.filePath(u"runtime/pulse-setup"_s);
    QDir().mkpath(setup);
    QDir().mkpath(m_dir.filePath(u"runtime/pulse"_s));
    // A socket left by an earlier run would satisfy the file check in waitForServer before the new
    // server has made its own.
    QFile::remove(setup + u"/native"_s);
    QProcessEnvironment environment = daemonEnvironment();
    environment.insert(u"PULSE_RUNTIME_PATH"_s, setup);
    // `pipewire-pulse` is `pipewire` with this configuration.
    m_daemon = spawn(u"pipewire"_s, {u"-c"_s, configuration}, u"pipewire-pulse.log"_s, environment);
    if (!m_daemon->waitForStarted(5000)) {
        if (error)
            *error = u"pipewire-pulse did not start: "_s + m_daemon->errorString();
        return false;
    }
    m_pid = m_daemon->processId();
    // From here until it is cleared, pactl talks to the setup socket, and so do waitForServer and
    // runScript, which go through it.
    m_pactlServer = u"unix:"_s + setup + u"/native"_s;
    const bool ready = waitForServer(*m_daemon, u"pipewire-pulse.log"_s, error) && runScript(error);
    // Cleared on failure too, or later pactl calls would go on looking in the setup folder.
    m_pactlServer.clear();
    if (!ready)
        return false;
    // A rename replaces a dead server's socket at once: clients find either that or this one.
    if (::rename(QFile::encodeName(setup + u"/native"_s).constData(), QFile::encodeName(server().mid(5)).constData()) !=
        0) {
        if (error)
            *error = u"could not move pipewire-pulse's socket"_s;
        return false;
    }
    // The server keeps accepting after the move, because a rename changes the path of a bound
    // socket and not the socket itself. Both folders lie under runtime, as a rename needs one file
    // system.
    return true;
}

bool PulseSandbox::runScript(QString *error)
{
    QString defaultSink;
    QString defaultSource;
    for (const QString &line : m_script) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        // Remembers the requested name for the check below; a later line replaces an earlier one.
        // "set-default-sink call" gives "call", and a line without a name gives an empty string,
        // which counts as nothing requested.
        if (words.value(0) == u"set-default-sink")
            defaultSink = words.value(1);
        if (words.value(0) == u"set-default-source")
            defaultSource = words.value(1);
        // The words go to pactl as they are: "load-module module-null-sink sink_name=call
        // rate=48000 channels=2" becomes five arguments. The first refusal ends the script.
        if (!pactl(words)) {
            if (error)
                *error = u"pipewire-pulse refused: "_s + line;
            return false;
        }
    }
    // The session manager makes the configured defaults the defaults a moment later.
    QElapsedTimer waited;
    waited.start();
    // Both defaults must be right in the same round. One that the script did not set is not asked
    // for, so a script without defaults returns at once.
    while (waited.elapsed() < 10000) {
        QByteArray sink;
        QByteArray source;
        if ((defaultSink.isEmpty() ||
             (pactl({u"get-default-sink"_s}, &sink) && sink.trimmed() == defaultSink.toUtf8())) &&
            (defaultSource.isEmpty() ||
             (pactl({u"get-default-source"_s}, &source) && source.trimmed() == defaultSource.toUtf8())))
            return true;
        QThread::msleep(20);
    }
    if (error)
        *error = u"the session manager did not take the default output and input"_s;
    return false;
}

bool PulseSandbox::keepSinksAwake(QString *error)
{
    // An idle null sink renders two seconds ahead and sleeps until they have played, so
    // nothing reaches its monitor for up to two seconds, and a new client does not wake it.
    // A silent low-latency stream on each sink, then a suspend and resume to restart the
    // sink's clock, make it render in small steps from now on, as a sound card does.
    // PipeWire's null sinks run on a timer as a sound card does; the silent streams keep its
    // graph in the small steps a call application asks for. No suspend there: it stops the
    // loopback behind the virtual microphone for good.
    static const QRegularExpression nullSink(QStringLiteral("module-null-sink.*sink_name=(\\S+)"));
    // Collects the null sinks named in the script. For callAndMicrophone that is "call" and
    // "micsink"; the remapped source does not match, and outputs added later are not covered.
    QStringList sinks;
    for (const QString &line : m_script)
        if (const QRegularExpressionMatch match = nullSink.match(line); match.hasMatch())
            sinks << match.captured(1);
    for (const QString &sink : sinks) {
        // Connects to the public socket, so with PipeWire this has to come after
        // startPipeWirePulse has moved the socket there.
        m_keepers.push_back(std::make_unique<TonePlayer>(server(), sink, 0, 0.0f));
        m_keepers.back()->setStreamName(QStringLiteral("keep awake"));
        m_keepers.back()->start();
    }
    QElapsedTimer waited;
    waited.start();
    // The 5 seconds are shared by all streams, not given to each. When they run out the code goes
    // on without the missing ones.
    for (const auto &keeper : m_keepers)
        while (!keeper->toneStartedAt() && waited.elapsed() < 5000)
            QThread::msleep(5);
    // Under PipeWire the list is empty, which skips the suspend.
    for (const QString &sink : m_options.server == Server::pulseAudio ? sinks : QStringList{}) {
        if (!pactl({u"suspend-sink"_s, sink, u"1"_s}) || !pactl({u"suspend-sink"_s, sink, u"0"_s})) {
            if (error)
                *error = u"could not restart sink "_s + sink;
            return false;
        }
    }
    return true;
}

// Freezes the server process without ending it: its connections stay open but nothing answers.
// With PipeWire this stops pipewire-pulse alone, and the core runs on.
void PulseSandbox::pause()
{
    // An id of 0 would signal the test's own process group, and -1 every process it may signal, so
    // only a positive id gets through.
    if (const qint64 pid = m_pid; pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGSTOP);
}

void PulseSandbox::resume()
{
    if (const qint64 pid = m_pid; pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGCONT);
}

void PulseSandbox::stop()
{
    // A frozen process does not act on SIGTERM until it continues, so without this a paused server
    // would sit out the 5 seconds and then be killed.
    resume();
    // Cleared before the process ends, since the system may give its id to another process
    // afterwards.
    m_pid = 0;
    m_keepers.clear();
    // Asks with SIGTERM, waits up to 5 seconds, then forces the end. An empty pointer or a
    // finished process is just reset.
    const auto end = [](std::unique_ptr<QProcess> &process) {
        if (process && process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        process.reset();
    };
    end(m_daemon);
    // Last started, first ended: tunnels, then the session manager, PipeWire and the bus, so that
    // none loses what it depends on while it is still running.
    while (!m_pipeWire.empty()) {
        end(m_pipeWire.back());
        m_pipeWire.pop_back();
    }
}

// Ends the sound server with no chance to clean up, so its socket file may stay behind. No resume
// is needed, as SIGKILL also ends a frozen process. m_pipeWire is left alone, and startPipeWire
// builds on that.
void PulseSandbox::kill()
{
    m_pid = 0;
    m_keepers.clear();
    if (!m_daemon)
        return;
    m_daemon->kill();
    m_daemon->waitForFinished(5000);
    m_daemon.reset();
}

// Adds an output whose sound travels through a client connection back to this same server and into
// the output `far`, with the given latency. The server must be running and `far` must exist.
bool PulseSandbox::addTunnelledOutput(const QString &name, const QString &far, std::chrono::milliseconds latency,
                                      QString *error)
{
    const QString milliseconds = QString::number(latency.count());
    if (m_options.server == Server::pulseAudio) {
        if (!pactl({u"load-module"_s, u"module-tunnel-sink"_s, u"sink_name="_s + name, u"server="_s + server(),
                    u"sink="_s + far, u"latency_msec="_s + milliseconds, u"rate=48000"_s, u"channels=2"_s})) {
            if (error)
                *error = u"could not load the tunnel to "_s + far;
            return false;
        }
    } else {
        const QString arguments = u"{ tunnel.mode = sink pulse.server.address = \""_s + server() +
                                  u"\" pulse.latency = "_s + milliseconds + u" target.object = "_s + far +
                                  u" stream.props = { node.name = "_s + name +
                                  u" media.class = Audio/Sink audio.rate = 48000 audio.position = [ FL FR ] } }"_s;
        QProcessEnvironment environment = daemonEnvironment();
        environment.insert(u"PIPEWIRE_RUNTIME_DIR"_s, m_dir.path() + u"/runtime"_s);
        // The module lives inside this pw-cli, and -m keeps pw-cli running after the command. It
        // therefore joins m_pipeWire, where stop ends it before the core.
        m_pipeWire.push_back(spawn(u"pw-cli"_s,
                                   {u"-m"_s, u"load-module"_s, u"libpipewire-module-pulse-tunnel"_s, arguments},
                                   u"tunnel.log"_s, environment));
    }
    QElapsedTimer waited;
    waited.start();
    // A line of the short list starts with the index, a tab, the name and another tab, as in "3",
    // "far", and so on. Matching both tabs keeps "far" from being found in "far2", and escaping
    // lets a name contain dots.
    const QRegularExpression listed(u"^\\d+\\t"_s + QRegularExpression::escape(name) + u"\\t"_s,
                                    QRegularExpression::MultilineOption);
    // Loading the tunnel does not yet mean that the output is there, so success is reported once
    // the server lists it.
    while (waited.elapsed() < 10000) {
        QByteArray sinks;
        if (pactl({u"list"_s, u"short"_s, u"sinks"_s}, &sinks) && listed.match(QString::fromUtf8(sinks)).hasMatch())
            return true;
        QThread::msleep(50);
    }
    if (error)
        *error = u"no output "_s + name + u" after 10 s"_s;
    return false;
}

bool PulseSandbox::pactl(const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    // Unlike the daemons, pactl gets the test's environment, minus a cookie setting that could
    // point elsewhere. With a foreign owner the server's cookie is put in its place, as anonymous
    // access is off there.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"PULSE_COOKIE"_s);
    if (m_options.foreignOwner)
        environment.insert(u"PULSE_COOKIE"_s, m_dir.filePath(QStringLiteral("server.cookie")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"),
                  QStringList{u"--server=%1"_s.arg(m_pactlServer.isEmpty() ? server() : m_pactlServer)} + arguments);
    // Also false when pactl could not be started. After a timeout the local QProcess kills it on
    // return, and output stays untouched.
    if (!process.waitForFinished(10000))
        return false;
    // Filled before the exit code is checked, so a caller may rely on it only when the result is
    // true.
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace kalvoro::testing
