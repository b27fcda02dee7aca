// A recorder in a process of its own, for the tests and benchmarks that kill it or
// measure it: records the server named by PULSE_SERVER into the library at argv[1].
//
//   kalvoro_record_child <library root> [--seconds N] [--no-system] [--echo]
//
// Prints "recording <id>" once both captures run, and "stopped <duration>" after N seconds
// (without --seconds it records until it is killed). --echo: the microphone's compressed
// copy is cleaned of the system track's echo.

#include "audio/Recorder.h"
#include "library/LibraryStore.h"
#include "platform/pulse/PulseBackend.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

using namespace kalvoro;

namespace {

QCoro::Task<void> record(Recorder &recorder, bool system, bool echo, double seconds)
{
    try {
        co_await recorder.start(QStringLiteral("Запись из теста"), system, echo);
    } catch (const std::exception &error) {
        std::printf("failed %s\n", error.what());
        std::fflush(stdout);
        QCoreApplication::exit(1);
        co_return;
    }
    std::printf("recording %s %s\n", qPrintable(recorder.state().recording->id), qPrintable(recorder.lastErrorText()));
    std::fflush(stdout);
    if (seconds > 0) {
        QTimer::singleShot(static_cast<int>(seconds * 1000), &recorder, [&recorder] {
            const std::optional<Recording> stopped = recorder.stop();
            std::printf("stopped %.3f\n", stopped ? stopped->duration : 0.0);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: %s <library root> [--seconds N] [--no-system] [--echo]\n", argv[0]);
        return 2;
    }
    const qsizetype secondsAt = arguments.indexOf(QStringLiteral("--seconds"));
    const double seconds = secondsAt > 0 && secondsAt + 1 < arguments.size() ? arguments[secondsAt + 1].toDouble() : 0;

    LibraryStore store(arguments[1]);
    PulseBackend backend(qEnvironmentVariable("PULSE_SERVER"));
    Recorder recorder(store, backend);
    QTimer::singleShot(0, &recorder, [&] {
        record(recorder, !arguments.contains(QStringLiteral("--no-system")),
               arguments.contains(QStringLiteral("--echo")), seconds);
    });
    return app.exec();
}
