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

// The desktop's accessibility bus, started on the demo's own session bus as a desktop
// session starts it: at-spi-bus-launcher announces org.a11y.Bus there and runs the bus the
// app puts its accessible objects on. Its processes name `dir` (their runtime folder).
class AccessibilityBus
{
public:
    AccessibilityBus(const QString &sessionBus, const QString &dir)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, sessionBus);
        env.insert(u"XDG_RUNTIME_DIR"_s, dir);
        // The demo makes its bus before anything else; wait until it takes connections.
        waitUntil(
            [&] {
                const bool up = QDBusConnection::connectToBus(sessionBus, u"demo-test-probe"_s).isConnected();
                QDBusConnection::disconnectFromBus(u"demo-test-probe"_s);
                return up;
            },
            20s);
        m_launcher.setProcessEnvironment(env);
        m_launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_launcher.start(u"/usr/libexec/at-spi-bus-launcher"_s, {});
        QDBusConnection session = QDBusConnection::connectToBus(sessionBus, u"demo-test-session"_s);
        QString address;
        waitUntil(
            [&] {
                const QDBusMessage reply =
                    session.call(QDBusMessage::createMethodCall(u"org.a11y.Bus"_s, u"/org/a11y/bus"_s,
                                                                u"org.a11y.Bus"_s, u"GetAddress"_s),
                                 QDBus::Block, 2000);
                if (reply.type() == QDBusMessage::ReplyMessage)
                    address = reply.arguments().value(0).toString();
                return !address.isEmpty() || m_launcher.state() == QProcess::NotRunning;
            },
            20s);
        QDBusConnection::disconnectFromBus(u"demo-test-session"_s);
        if (!address.isEmpty())
            bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, u"demo-test-a11y"_s));
    }

    ~AccessibilityBus()
    {
        bus.reset();
        QDBusConnection::disconnectFromBus(u"demo-test-a11y"_s);
        m_launcher.terminate();
        if (!m_launcher.waitForFinished(5000))
            m_launcher.kill();
        m_launcher.waitForFinished();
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

    QProcess m_launcher;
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
    QTemporaryDir a11yDir; // the accessibility bus's runtime folder: the test's, not the demo's
    const QByteArray a11yMarker = a11yDir.path().toUtf8();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_STATE_HOME", "KALVORO_HOME", "KALVORO_PULSE_SANDBOX"})
        env.remove(QString::fromLatin1(name));
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"TMPDIR"_s, tmp);
    env.insert(u"DISPLAY"_s, display.name());
    env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
    env.insert(u"PULSE_SERVER"_s, u"unix:"_s + work.filePath(u"no-sound-server"_s)); // a machine without one
    env.insert(u"KALVORO_BUILD_DIR"_s, QStringLiteral(KALVORO_BUILD_DIR));
    // Under AddressSanitizer the app here quits as a user quits it, where the window tests kill
    // it: Qt's QML engine and the plugins it unloads leave allocations at that exit, which say
    // nothing about the demo. Memory errors still abort; leaks are the unit tests' to find.
    const QString sanitizer = env.value(u"ASAN_OPTIONS"_s);
    env.insert(u"ASAN_OPTIONS"_s, sanitizer.isEmpty() ? u"detect_leaks=0"_s : sanitizer + u":detect_leaks=0"_s);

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
    std::unique_ptr<AccessibilityBus> a11y;
    const auto endEverything = [&] {
        if (demo.state() != QProcess::NotRunning) {
            ::kill(-pid_t(demo.processId()), SIGTERM);
            if (!demo.waitForFinished(30000))
                ::kill(-pid_t(demo.processId()), SIGKILL);
            demo.waitForFinished();
        }
        // The sound server the demo starts leaves the group; nothing of the demo may stay,
        // nor of the accessibility bus.
        a11y.reset();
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

    // The demo's session bus, once it is there.
    QString sessionBus;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString &profile : QDir(tmp).entryList({u"kalvoro-demo.*"_s}, QDir::Dirs))
                if (QFileInfo(tmp + u'/' + profile + u"/bus"_s).exists())
                    sessionBus = u"unix:path="_s + tmp + u'/' + profile + u"/bus"_s;
            return !sessionBus.isEmpty() || demo.state() == QProcess::NotRunning;
        },
        60s));
    ASSERT_FALSE(sessionBus.isEmpty()) << "the demo ended early";
    a11y = std::make_unique<AccessibilityBus>(sessionBus, a11yDir.path());
    ASSERT_TRUE(a11y->isConnected());

    QStringList names;
    const bool shown = waitUntil(
        [&] {
            if (demo.state() == QProcess::NotRunning)
                return true;
            spin(500ms);
            names = a11y->names();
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
    a11y.reset();
    const auto demoLeft = [&] {
        QList<pid_t> left = processesNaming(marker);
        for (const pid_t pid : processesNaming(a11yMarker)) {
            left.removeAll(pid);
            ::kill(pid, SIGKILL); // the registry the accessibility bus started
        }
        return left;
    };
    EXPECT_EQ(demoLeft(), QList<pid_t>());
    EXPECT_EQ(snapshot(home), before);
}

} // namespace
