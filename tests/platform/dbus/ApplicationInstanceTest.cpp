// The application itself as first and later start on a private session bus (offscreen,
// its files in a temporary home): a later start ends at once with its command handed
// over, "--toggle" records and stops in the running one, "--record-for" is refused with a
// message, and a killed first instance leaves the name free for the next start.

#include "library/LibraryStore.h"
#include "platform/dbus/InstanceChannel.h"
#include "support/EventLoop.h"
#include "support/pulse/PulseSandbox.h"
#include "support/pulse/TonePlayer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace kalvoro::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

uint ownerPid()
{
    const QDBusReply<uint> pid =
        QDBusConnection::sessionBus().interface()->servicePid(QString::fromLatin1(InstanceChannel::serviceName));
    return pid.isValid() ? pid.value() : 0;
}

class ApplicationInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override
    {
        for (auto &process : processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        waitUntil([] { return ownerPid() == 0; });
    }

    QProcess &run(const QStringList &arguments, const QString &program = QStringLiteral(KALVORO_APP))
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        env.insert(u"KALVORO_HOME"_s, home.path());
        env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        env.insert(u"PULSE_SERVER"_s, pulseServer);
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted());
        processes.push_back(std::move(process));
        return *processes.back();
    }

    // Starts the application and waits until it owns the name.
    QProcess &runFirst()
    {
        QProcess &first = run({});
        EXPECT_TRUE(waitUntil([&] { return ownerPid() == uint(first.processId()); }, 30s))
            << first.readAllStandardError().toStdString();
        return first;
    }

    QTemporaryDir home;
    QString pulseServer = u"unix:/nonexistent/kalvoro-test"_s;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ApplicationInstanceTest, ASecondStartHandsOverAndEndsAndRecordForIsRefused)
{
    QProcess &first = runFirst();
    for (const QStringList &arguments : {QStringList{}, QStringList{u"--panel"_s}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        QProcess &later = run(arguments);
        ASSERT_TRUE(later.waitForFinished(15000));
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
    }

    QProcess &recordFor = run({u"--record-for"_s, u"3"_s});
    ASSERT_TRUE(recordFor.waitForFinished(15000));
    EXPECT_EQ(recordFor.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(recordFor.readAllStandardError());
    EXPECT_TRUE(error.contains(u"Kalvoro уже запущен"_s)) << error.toStdString();
    // Nothing was recorded by the refused start, and the first instance runs on.
    const QDir library(home.filePath(u"recordings"_s));
    EXPECT_TRUE(library.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(ownerPid(), uint(first.processId()));
}

TEST_F(ApplicationInstanceTest, ToggleFromALaterStartRecordsAndStopsInTheRunningOne)
{
    PulseSandbox sandbox(PulseSandbox::callAndMicrophone());
    QString error;
    ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
    TonePlayer voice(sandbox.server(), u"micsink"_s, 440.0);
    voice.start();
    pulseServer = sandbox.server();
    const LibraryStore library(home.filePath(u"recordings"_s));

    QProcess &first = runFirst();
    auto toggle = [&] {
        QProcess &later = run({u"--toggle"_s});
        EXPECT_TRUE(later.waitForFinished(15000));
        EXPECT_EQ(later.exitCode(), 0);
    };
    // A later start is a whole process start (slow under the sanitizers), so the recording's
    // length is bounded by what the test saw rather than by the pause between the two.
    QElapsedTimer betweenToggles;
    betweenToggles.start();
    toggle();
    ASSERT_TRUE(waitUntil([&] { return library.list().size() == 1; }, 30s)) << "no recording started";
    spin(1500ms);
    toggle();
    const double longest = static_cast<double>(betweenToggles.elapsed()) / 1000.0;
    // Stopped and finalised: the compressed tracks replace the raw ones.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<Recording> listed = library.list();
            return listed.size() == 1 && library.micPath(listed.first()).endsWith(u".m4a"_s) &&
                   listed.first().duration > 0;
        },
        30s));
    const double duration = library.list().first().duration;
    EXPECT_GE(duration, 1.3);
    EXPECT_LE(duration, longest + 0.2);
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(ApplicationInstanceTest, AKilledFirstInstanceDoesNotBlockANewStart)
{
    QProcess &first = runFirst();
    first.kill();
    ASSERT_TRUE(first.waitForFinished());

    QProcess &next = run({});
    ASSERT_TRUE(waitUntil([&] { return ownerPid() == uint(next.processId()); }, 30s))
        << next.readAllStandardError().toStdString();
    EXPECT_EQ(next.state(), QProcess::Running);
}

} // namespace
