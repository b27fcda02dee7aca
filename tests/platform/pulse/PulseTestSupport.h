/*
 * Gives the tests host-clock arithmetic and a rig joining a sandboxed sound server, a temporary
 * library and a recorder. A test builds the rig from a server script and calls start(); until then
 * the backend and recorder are null.
 */
#pragma once

#include "audio/Recorder.h"
#include "library/LibraryStore.h"
#include "platform/pulse/PulseBackend.h"
#include "support/EventLoop.h"
#include "support/RunTask.h"
#include "support/pulse/PulseSandbox.h"
#include "tracks/HostClock.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>

namespace kalvoro::testing {

using test::run;
using test::spin;

// Pauses until the host clock reaches `hostTime`.
inline void pauseUntil(quint64 hostTime)
{
    const quint64 now = HostClock::now();
    // Whole milliseconds only: a target 2'500'000 ns ahead asks for a wait of 2 ms.
    if (hostTime > now)
        spin(std::chrono::milliseconds((hostTime - now) / 1'000'000));
}

inline quint64 hostIn(std::chrono::milliseconds from, quint64 origin)
{
    return origin + static_cast<quint64>(from.count()) * 1'000'000;
}

inline double seconds(quint64 from, quint64 to)
{
    // The values are unsigned, so the smaller is taken from the larger and the sign put back; a
    // plain subtraction would wrap.
    return to >= from ? HostClock::seconds(to - from) : -HostClock::seconds(from - to);
}

// Record streams this process holds on the server.
inline int ourRecordStreams(const PulseSandbox &sandbox)
{
    QByteArray listed;
    if (!sandbox.pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &listed))
        return -1;
    return static_cast<int>(listed.count("application.name = \"Kalvoro\""));
}

// A private sound server, a library and a recorder on them, as the application has them.
struct RecorderRig
{
    explicit RecorderRig(QStringList script, PulseSandbox::Options options = {}) : sandbox(std::move(script), options)
    {}

    // Call first, with ASSERT_NO_FATAL_FAILURE.
    void start()
    {
        QString error;
        ASSERT_TRUE(sandbox.start(&error)) << error.toStdString();
        backend = std::make_unique<PulseBackend>(sandbox.server());
        recorder = std::make_unique<Recorder>(store, *backend);
    }

    QStringList folders() const { return QDir(store.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    // Members are destroyed in reverse order, so the recorder goes before the backend and store it
    // was built on, and the server goes last.
    PulseSandbox sandbox;
    QTemporaryDir library;
    LibraryStore store{library.filePath(QStringLiteral("recordings"))};
    std::unique_ptr<PulseBackend> backend;
    std::unique_ptr<Recorder> recorder;
};

} // namespace kalvoro::testing
