// The tray panel's cost: CPU of the whole application (every thread of the `kalvoro`
// process) over 60 s of a two-track recording, with the panel open (its level meters
// redrawn at 10 Hz) and with it closed.
//
//   BM_RecordMinutePanelClosed / BM_RecordMinutePanelOpen
//       `kalvoro --record-for 90` and `kalvoro --record-for 90 --panel` under the software
//       renderer; the process's user + system time is read from /proc from 10 s after the
//       launch (start-up and the start of the recording are over) to 70 s.
//       Target: open − closed <= 2 % of one core.
//
// Needs a display (xvfb-run) and the audio test peers: the recordings run against a
// private PulseAudio server with a tone in the call output and in the virtual microphone.
// Each run gets a fresh home (library, settings) so nothing carries over.

#include "support/pulse/PulseSandbox.h"
#include "support/pulse/TonePlayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

using namespace kalvoro::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int settleSeconds = 10;
constexpr int measuredSeconds = 60;

PulseSandbox &sandbox()
{
    static PulseSandbox *server = [] {
        auto *made = new PulseSandbox(PulseSandbox::callAndMicrophone());
        QString error;
        if (!made->start(&error))
            qFatal("%s", qPrintable(error));
        return made;
    }();
    return *server;
}

// User + system seconds of a process and all its threads, or a negative value.
double cpuSeconds(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void recordMinute(benchmark::State &state, bool panel)
{
    PulseSandbox &server = sandbox();
    TonePlayer voice(server.server(), u"micsink"_s, 440.0);
    TonePlayer call(server.server(), u"call"_s, 660.0);
    voice.start();
    call.start();
    for (auto _ : state) {
        QTemporaryDir home;
        QDir(home.path()).mkpath(u"config/Kalvoro"_s);
        QFile settings(home.filePath(u"config/Kalvoro/settings.json"_s));
        // A closed loopback port: no service, and nothing waits on a remote host.
        if (!settings.open(QIODevice::WriteOnly) || settings.write(R"({"serverURL":"http://127.0.0.1:9/v1"})") < 0) {
            state.SkipWithError("cannot write the settings");
            return;
        }
        settings.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KALVORO_HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
        environment.insert(u"PULSE_SERVER"_s, server.server());
        environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        QProcess app;
        app.setProcessEnvironment(environment);
        QStringList arguments{u"--record-for"_s, u"90"_s};
        if (panel)
            arguments << u"--panel"_s;
        app.start(QStringLiteral(KALVORO_APP), arguments);
        if (!app.waitForStarted()) {
            state.SkipWithError("kalvoro did not start");
            return;
        }
        QThread::sleep(settleSeconds);
        const double before = cpuSeconds(app.processId());
        QThread::sleep(measuredSeconds);
        const double after = cpuSeconds(app.processId());
        app.terminate();
        if (!app.waitForFinished(10000))
            app.kill();
        if (before < 0 || after < 0) {
            state.SkipWithError("kalvoro ended early");
            return;
        }
        state.SetIterationTime(measuredSeconds);
        state.counters["cpu_percent_of_one_core"] = (after - before) / measuredSeconds * 100.0;
    }
}

void BM_RecordMinutePanelClosed(benchmark::State &state)
{
    recordMinute(state, false);
}
BENCHMARK(BM_RecordMinutePanelClosed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_RecordMinutePanelOpen(benchmark::State &state)
{
    recordMinute(state, true);
}
BENCHMARK(BM_RecordMinutePanelOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
