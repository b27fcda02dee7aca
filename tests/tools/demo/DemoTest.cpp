// The demo as a newcomer starts it: tools/demo.sh (what `tools/run.sh --demo` runs once it
// has built) on a private X display, with a home of its own holding the user's settings and
// library, and no sound server. What the window shows is read as a screen reader reads it,
// over AT-SPI on a private accessibility bus; then the user quits with Ctrl+Q.

#include "platform/x11/PrivateDisplay.h"
#include "support/EventLoop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every file under `dir` with its bytes, and every link with its target.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink())
            files.insert(path, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isFile()) {
            QFile file(path);
            files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        } else
            files.insert(path, "dir");
    }
    return files;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The processes whose command line or environment names `marker`.
QList<pid_t> processesNaming(const QByteArray &marker)
{
    QList<pid_t> found;
    const pid_t self = getpid();
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool isNumber = false;
        const pid_t pid = entry.toInt(&isNumber);
        if (!isNumber || pid == self)
            continue;
        for (const char *part : {"/cmdline", "/environ"}) {
            QFile file(u"/proc/"_s + entry + QString::fromLatin1(part));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(marker)) {
                found << pid;
                break;
            }
        }
    }
    return found;
}

// A bus of the test's own for AT-SPI, where the demo's app puts its accessible objects.
class AccessibilityBus
{
public:
    AccessibilityBus()
    {
        const QString dir = m_dir.path();
        const QString socket = dir + u"/a11y-bus"_s;
        writeFile(dir + u"/a11y.conf"_s,
                  R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
                      socket.toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        m_daemon.start(u"dbus-daemon"_s,
                       {u"--config-file="_s + dir + u"/a11y.conf"_s, u"--nofork"_s, u"--nopidfile"_s, u"--nosyslog"_s});
        address = u"unix:path="_s + socket;
        if (m_daemon.waitForStarted() && waitUntil([&] { return QFile::exists(socket); }, 10s))
            bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, u"demo-test-a11y"_s));
    }

    ~AccessibilityBus()
    {
        bus.reset();
        QDBusConnection::disconnectFromBus(u"demo-test-a11y"_s);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }

    bool isConnected() const { return bus && bus->isConnected(); }

    // The accessible names of every object of every application on the bus.
    QStringList names() const
    {
        QStringList out;
        const QStringList services = bus->interface()->registeredServiceNames().value();
        for (const QString &service : services)
            if (service.startsWith(u':') && service != bus->baseService())
                collect(service, u"/org/a11y/atspi/accessible/root"_s, out, 0);
        return out;
    }

    QString address;
    std::unique_ptr<QDBusConnection> bus;

private:
    void collect(const QString &service, const QString &path, QStringList &out, int depth) const
    {
        if (depth > 60 || out.size() > 20000)
            return;
        QDBusMessage get =
            QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        get << u"org.a11y.atspi.Accessible"_s << u"Name"_s;
        const QDBusMessage name = bus->call(get, QDBus::Block, 3000);
        if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty()) {
            const QString text = name.arguments().first().value<QDBusVariant>().variant().toString();
            if (!text.isEmpty())
                out << text;
        }
        const QDBusMessage children =
            bus->call(QDBusMessage::createMethodCall(service, path, u"org.a11y.atspi.Accessible"_s, u"GetChildren"_s),
                      QDBus::Block, 3000);
        if (children.type() != QDBusMessage::ReplyMessage || children.arguments().isEmpty())
            return;
        const QDBusArgument list = children.arguments().first().value<QDBusArgument>();
        QList<std::pair<QString, QString>> found;
        list.beginArray();
        while (!list.atEnd()) {
            QString childService;
            QDBusObjectPath childPath;
            list.beginStructure();
            list >> childService >> childPath;
            list.endStructure();
            found.append({childService, childPath.path()});
        }
        list.endArray();
        for (const auto &[childService, childPath] : found)
            collect(childService, childPath, out, depth + 1);
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
};

bool anyStartsWith(const QStringList &names, const QString &start, const QString &containing = {})
{
    return std::any_of(names.cbegin(), names.cend(),
                       [&](const QString &n) { return n.startsWith(start) && n.contains(containing); });
}

TEST(DemoTest, ShowsTheSeededMeetingsAndLeavesTheUsersOwnFilesAlone)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QByteArray marker = work.path().toUtf8();
    // The user's own things: settings, a library, a token file.
    const QString home = work.filePath(u"home"_s);
    writeFile(home + u"/.config/Kalvoro/settings.json"_s,
              "{\n    \"appearance\": \"dark\",\n    \"serverURL\": \"https://example.invalid/v1\"\n}\n");
    writeFile(
        home + u"/.local/share/Kalvoro2/recordings/2025-03-14T09-05-07Z-3f9a1c/meta.json"_s,
        R"({"duration":60,"hasMic":true,"hasSystem":false,"id":"2025-03-14T09-05-07Z-3f9a1c","startedAt":"2025-03-14T09:05:07Z","title":"Моя встреча"})");
    writeFile(home + u"/.local/share/Kalvoro2/session-https___example_invalid_v1.json"_s, "{}");
    const QMap<QString, QByteArray> before = snapshot(home);
    const QString tmp = work.filePath(u"tmp"_s);
    ASSERT_TRUE(QDir().mkpath(tmp));

    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    AccessibilityBus a11y;
    ASSERT_TRUE(a11y.isConnected());
    // Where Qt's accessibility bridge looks for the bus when no desktop announces one.
    QProcess xprop;
    xprop.start(u"xprop"_s, {u"-root"_s, u"-f"_s, u"AT_SPI_BUS"_s, u"8s"_s, u"-set"_s, u"AT_SPI_BUS"_s, a11y.address});
    ASSERT_TRUE(xprop.waitForFinished(10000) && xprop.exitCode() == 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME", "KALVORO_HOME", "KALVORO_PULSE_SANDBOX"})
        env.remove(QString::fromLatin1(name));
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"TMPDIR"_s, tmp);
    env.insert(u"DISPLAY"_s, display.name());
    env.insert(u"AT_SPI_BUS_ADDRESS"_s, a11y.address);
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    env.insert(u"PULSE_SERVER"_s, u"unix:"_s + work.filePath(u"no-sound-server"_s)); // a machine without one
    env.insert(u"KALVORO_BUILD_DIR"_s, QStringLiteral(KALVORO_BUILD_DIR));

    QProcess demo;
    demo.setProcessEnvironment(env);
    // A group of its own, so that a failing test can end the demo and all it started.
    demo.setChildProcessModifier([] { ::setpgid(0, 0); });
    QByteArray said;
    QObject::connect(&demo, &QProcess::readyReadStandardError, [&] {
        const QByteArray chunk = demo.readAllStandardError();
        said += chunk;
        std::fputs(chunk.constData(), stderr);
    });
    const auto endEverything = [&] {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(-pid_t(demo.processId()), SIGTERM);
            if (!demo.waitForFinished(30000))
                ::kill(-pid_t(demo.processId()), SIGKILL);
            demo.waitForFinished();
        }
        // The sound server the demo starts leaves the group; nothing of the demo may stay.
        for (const pid_t pid : processesNaming(marker))
            ::kill(pid, SIGKILL);
    };
    struct Guard
    {
        std::function<void()> atEnd;
        ~Guard() { atEnd(); }
    } guard{endEverything};

    demo.start(u"bash"_s, {QStringLiteral(KALVORO_SOURCE_DIR) + u"/tools/demo.sh"_s});
    ASSERT_TRUE(demo.waitForStarted());

    QStringList names;
    const bool shown = waitUntil(
        [&] {
            if (demo.state() == QProcess::NotRunning)
                return true;
            spin(500ms);
            names = a11y.names();
            return anyStartsWith(names, u"Планёрка: выпуск 2.4, "_s, u"Готово · саммари"_s) &&
                   anyStartsWith(names, u"Созвон с дизайнером, "_s, u"Готово · саммари"_s) &&
                   anyStartsWith(names, u"Заметка с телефона, "_s, u"Только на компьютере"_s) &&
                   names.contains(u"Мария"_s) && anyStartsWith(names, u"Слушать с "_s);
        },
        300s);
    ASSERT_TRUE(shown && demo.state() == QProcess::Running) << "the window never showed the meetings; it showed:\n"
                                                            << names.join(u'\n').toStdString();
    EXPECT_TRUE(said.contains("no sound server runs")) << said.toStdString();

    // The user quits; the demo ends with everything it started, and its profile goes.
    ASSERT_TRUE(xdotool({u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, u"^Kalvoro$"_s, u"windowfocus"_s,
                         u"--sync"_s, u"key"_s, u"ctrl+q"_s}));
    ASSERT_TRUE(waitUntil([&] { return demo.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0);
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(processesNaming(marker), QList<pid_t>());
    EXPECT_EQ(snapshot(home), before);
}

} // namespace
