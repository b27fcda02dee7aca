// One instance a session: real processes on a private session bus. The first start owns
// the name, later starts hand their commands over and end; a killed first instance does
// not block the next start; "--record-for" is refused while an instance runs.

#include "platform/dbus/InstanceChannel.h"
#include "support/EventLoop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString service = QString::fromLatin1(InstanceChannel::serviceName);

// A start of the stand-in program (or of the application: `program`) with these arguments.
std::unique_ptr<QProcess> start(const QStringList &arguments, const QString &program = QStringLiteral(KALVORO_PEER))
{
    auto process = std::make_unique<QProcess>();
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted());
    return process;
}

// Reads the process's output until `line` has come; returns all lines read so far.
bool waitLine(QProcess &process, QStringList &lines, const QString &line)
{
    return waitUntil([&] {
        while (process.canReadLine())
            lines.append(QString::fromUtf8(process.readLine()).trimmed());
        return lines.contains(line);
    });
}

// The process id of the name's owner, 0 when it has none.
uint ownerPid()
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(service);
    return pid.isValid() ? pid.value() : 0;
}

struct Finished
{
    int status = -1;
    QString out;
    QString err;
};

Finished finish(QProcess &process)
{
    EXPECT_TRUE(process.waitForFinished(15000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

class InstanceChannelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_EQ(ownerPid(), 0u) << "another instance owns the name";
    }
    void TearDown() override
    {
        if (first && first->state() != QProcess::NotRunning) {
            first->kill();
            first->waitForFinished();
        }
        waitUntil([] { return ownerPid() == 0; });
    }

    // Starts the first instance and waits until it serves.
    void startFirst()
    {
        first = start({});
        ASSERT_TRUE(waitLine(*first, firstLines, u"first"_s)) << firstLines.join(u'|').toStdString();
        ASSERT_EQ(ownerPid(), uint(first->processId()));
    }

    std::unique_ptr<QProcess> first;
    QStringList firstLines;
};

TEST_F(InstanceChannelTest, LaterStartsHandTheirCommandsOverAndEnd)
{
    ASSERT_NO_FATAL_FAILURE(startFirst());
    const struct
    {
        QStringList arguments;
        QString received;
    } cases[] = {
        {{}, u"show library"_s},
        {{u"--toggle"_s}, u"toggle recording"_s},
        {{u"--panel"_s}, u"show panel"_s},
        {{u"--import"_s, u"a.mp3"_s, u"/tmp/b c.mkv"_s},
         u"import "_s + QDir::current().filePath(u"a.mp3"_s) + u"|/tmp/b c.mkv"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.received.toStdString());
        auto later = start(c.arguments);
        const Finished done = finish(*later);
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.out, u"handed over"_s);
        EXPECT_TRUE(waitLine(*first, firstLines, c.received));
    }
    EXPECT_EQ(firstLines.mid(0, 4),
              (QStringList{u"first"_s, u"show library"_s, u"toggle recording"_s, u"show panel"_s}));
    EXPECT_EQ(firstLines.size(), 5);
    EXPECT_EQ(ownerPid(), uint(first->processId())); // still the one instance
}

TEST_F(InstanceChannelTest, RecordForIsRefusedWhileAnInstanceRuns)
{
    ASSERT_NO_FATAL_FAILURE(startFirst());
    auto later = start({u"--record-for"_s, u"5"_s});
    const Finished done = finish(*later);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.out, u"refused"_s);
    EXPECT_TRUE(done.err.contains(u"Kalvoro уже запущен"_s)) << done.err.toStdString();
    EXPECT_TRUE(done.err.contains(u"--record-for"_s));
    spin(200ms);
    while (first->canReadLine())
        firstLines.append(QString::fromUtf8(first->readLine()).trimmed());
    EXPECT_EQ(firstLines, QStringList{u"first"_s}); // nothing reached the running one
}

TEST_F(InstanceChannelTest, AKilledFirstInstanceDoesNotBlockTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE(startFirst());
    first->kill(); // SIGKILL: no chance to give the name back
    ASSERT_TRUE(first->waitForFinished());

    // Started at once: the bus may not even have noticed yet.
    auto next = start({u"--toggle"_s});
    QStringList nextLines;
    ASSERT_TRUE(waitLine(*next, nextLines, u"first"_s)) << nextLines.join(u'|').toStdString();
    EXPECT_EQ(ownerPid(), uint(next->processId()));

    auto later = start({});
    EXPECT_EQ(finish(*later).status, 0);
    EXPECT_TRUE(waitLine(*next, nextLines, u"show library"_s));
    next->kill();
    next->waitForFinished();
}

TEST_F(InstanceChannelTest, AFirstInstanceThatDoesNotAnswerIsReportedNotWaitedForEver)
{
    ASSERT_NO_FATAL_FAILURE(startFirst());
    // Stopped: it owns the name but cannot answer.
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGSTOP), 0);
    InstanceChannel channel(QDBusConnection::sessionBus());
    const InstanceChannel::Outcome outcome = channel.claim(InstanceCommand::toggleRecording, 500ms);
    ::kill(pid_t(first->processId()), SIGCONT);
    EXPECT_EQ(outcome.kind, InstanceChannel::Outcome::refused);
    EXPECT_TRUE(outcome.message.startsWith(u"Kalvoro уже запущен, но не отвечает"_s)) << outcome.message.toStdString();
    EXPECT_FALSE(channel.isServing());
}

TEST(InstanceChannelWithoutBusTest, RunsAsTheOnlyInstance)
{
    const QDBusConnection none = QDBusConnection::connectToBus(u"unix:path=/nonexistent/kalvoro-no-bus"_s, u"none"_s);
    InstanceChannel channel(none);
    EXPECT_EQ(channel.claim(InstanceCommand::toggleRecording).kind, InstanceChannel::Outcome::first);
    EXPECT_FALSE(channel.isServing());
    QDBusConnection::disconnectFromBus(u"none"_s);
}

} // namespace
