#include "PulseSandbox.h"

#include "TonePlayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <random>

#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro::testing {

namespace {

constexpr int nobody = 65534;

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

} // namespace

PulseSandbox::PulseSandbox(QStringList script, Options options) : m_script(std::move(script)), m_options(options) {}

PulseSandbox::~PulseSandbox()
{
    stop();
}

bool PulseSandbox::canRunForeignOwner()
{
    return geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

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

QString PulseSandbox::server() const
{
    return u"unix:"_s + m_dir.filePath(QStringLiteral("native"));
}

bool PulseSandbox::start(QString *error)
{
    stop();
    const QString dir = m_dir.path();
    QDir().mkpath(dir + u"/runtime"_s);
    QDir().mkpath(dir + u"/state"_s);
    QFile::setPermissions(dir + u"/runtime"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QString protocol = u"load-module module-native-protocol-unix socket=%1"_s.arg(dir + u"/native"_s);
    if (m_options.foreignOwner) {
        writeFile(dir + u"/server.cookie"_s, randomBytes(256));
        writeFile(foreignCookie(), randomBytes(256));
        protocol += u" auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=%1"_s.arg(dir + u"/server.cookie"_s);
    } else {
        protocol += u" auth-anonymous=1"_s;
    }
    writeFile(dir + u"/sandbox.pa"_s, (QStringList{protocol} + m_script).join(u'\n').toUtf8() + '\n');

    QStringList arguments{u"-n"_s,
                          u"-F"_s,
                          dir + u"/sandbox.pa"_s,
                          u"--daemonize=no"_s,
                          u"--exit-idle-time=-1"_s,
                          u"--use-pid-file=no"_s,
                          u"--log-target=file:%1"_s.arg(dir + u"/daemon.log"_s)};
    QString program = QStringLiteral("pulseaudio");
    if (m_options.foreignOwner) {
        for (const QString &path : {dir, dir + u"/runtime"_s, dir + u"/state"_s, dir + u"/server.cookie"_s})
            if (::chown(QFile::encodeName(path).constData(), nobody, nobody) != 0 && error)
                *error = u"chown failed"_s;
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                       QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        arguments = QStringList{u"--reuid=%1"_s.arg(nobody), u"--regid=%1"_s.arg(nobody), u"--clear-groups"_s,
                                // Changing user clears the parent-death signal; setpriv sets it again.
                                u"--pdeathsig=TERM"_s, program} +
                    arguments;
        program = QStringLiteral("setpriv");
    }

    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, qEnvironmentVariable("PATH", u"/usr/bin:/bin"_s));
    environment.insert(u"HOME"_s, dir);
    environment.insert(u"XDG_CONFIG_HOME"_s, dir + u"/config"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, dir + u"/runtime"_s);
    environment.insert(u"PULSE_RUNTIME_PATH"_s, dir + u"/runtime"_s);
    environment.insert(u"PULSE_STATE_PATH"_s, dir + u"/state"_s);

    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(environment);
    m_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon->setStandardOutputFile(QProcess::nullDevice());
    // The daemon ends with the test process, however that ends.
    m_daemon->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon->start(program, arguments);
    if (!m_daemon->waitForStarted(5000)) {
        if (error)
            *error = u"pulseaudio did not start: "_s + m_daemon->errorString();
        m_daemon.reset();
        return false;
    }
    m_pid = m_daemon->processId();

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (m_daemon->state() != QProcess::Running)
            break;
        if (QFile::exists(dir + u"/native"_s) && pactl({u"info"_s}))
            return m_options.foreignOwner || keepSinksAwake(error);
        QThread::msleep(50);
    }
    if (error) {
        QFile log(dir + u"/daemon.log"_s);
        *error =
            u"pulseaudio did not answer: "_s + QString::fromUtf8(log.open(QIODevice::ReadOnly) ? log.readAll() : "");
    }
    stop();
    return false;
}

bool PulseSandbox::keepSinksAwake(QString *error)
{
    // An idle null sink renders two seconds ahead and sleeps until they have played, so
    // nothing reaches its monitor for up to two seconds, and a new client does not wake it.
    // A silent low-latency stream on each sink, then a suspend and resume to restart the
    // sink's clock, make it render in small steps from now on, as a sound card does.
    static const QRegularExpression nullSink(QStringLiteral("module-null-sink.*sink_name=(\\S+)"));
    QStringList sinks;
    for (const QString &line : m_script)
        if (const QRegularExpressionMatch match = nullSink.match(line); match.hasMatch())
            sinks << match.captured(1);
    for (const QString &sink : sinks) {
        m_keepers.push_back(std::make_unique<TonePlayer>(server(), sink, 0, 0.0f));
        m_keepers.back()->start();
    }
    QElapsedTimer waited;
    waited.start();
    for (const auto &keeper : m_keepers)
        while (!keeper->toneStartedAt() && waited.elapsed() < 5000)
            QThread::msleep(5);
    for (const QString &sink : sinks) {
        if (!pactl({u"suspend-sink"_s, sink, u"1"_s}) || !pactl({u"suspend-sink"_s, sink, u"0"_s})) {
            if (error)
                *error = u"could not restart sink "_s + sink;
            return false;
        }
    }
    return true;
}

void PulseSandbox::pause()
{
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
    resume();
    m_pid = 0;
    m_keepers.clear();
    if (!m_daemon)
        return;
    if (m_daemon->state() != QProcess::NotRunning) {
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000)) {
            m_daemon->kill();
            m_daemon->waitForFinished(5000);
        }
    }
    m_daemon.reset();
}

void PulseSandbox::kill()
{
    m_pid = 0;
    if (!m_daemon)
        return;
    m_daemon->kill();
    m_daemon->waitForFinished(5000);
    m_daemon.reset();
}

bool PulseSandbox::pactl(const QStringList &arguments, QByteArray *output) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"PULSE_COOKIE"_s);
    if (m_options.foreignOwner)
        environment.insert(u"PULSE_COOKIE"_s, m_dir.filePath(QStringLiteral("server.cookie")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), QStringList{u"--server=%1"_s.arg(server())} + arguments);
    if (!process.waitForFinished(10000))
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace kalvoro::testing
