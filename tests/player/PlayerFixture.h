#pragma once

#include "TrackFiles.h"
#include "library/LibraryStore.h"
#include "platform/pulse/PulseBackend.h"
#include "player/PlayerModel.h"
#include "support/EventLoop.h"
#include "support/RunTask.h"
#include "support/pulse/PulseSandbox.h"
#include "support/pulse/TrackAnalysis.h"
#include "tracks/HostClock.h"
#include "tracks/TrackWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kalvoro::testing {

// One private sound server for the whole process: the audio output of Qt binds to the
// server it first finds, so every test of this process plays on the same one.
class PlayerTest : public ::testing::Test
{
public:
    static bool sharedSandboxStarted() { return s_sandbox != nullptr; }

protected:
    static void SetUpTestSuite()
    {
        if (s_sandbox)
            return;
        s_sandbox = new PulseSandbox(PulseSandbox::callAndMicrophone());
        QString error;
        if (!s_sandbox->start(&error)) {
            s_error = error;
            return;
        }
        qputenv("PULSE_SERVER", s_sandbox->server().toUtf8());
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        ASSERT_TRUE(library.isValid());
    }

    // A recording in the library whose tracks are what `mic` and `system` write (nothing
    // for an empty function: that track is missing).
    Recording makeRecording(double duration, bool hasMic, bool hasSystem)
    {
        Recording recording = store.create(QStringLiteral("Запись"), QDateTime::currentDateTimeUtc());
        recording.duration = duration;
        recording.hasMic = hasMic;
        recording.hasSystem = hasSystem;
        store.save(recording);
        return recording;
    }
    QString folder(const Recording &recording) const { return QFileInfo(store.micPath(recording)).path(); }
    QString micPath(const Recording &recording) const { return folder(recording) + QStringLiteral("/mic.m4a"); }
    QString systemPath(const Recording &recording) const { return folder(recording) + QStringLiteral("/system.m4a"); }

    void loadAndWait(PlayerModel &player, const Recording &recording)
    {
        bool loaded = false;
        const auto connection = QObject::connect(&player, &PlayerModel::loaded, [&] { loaded = true; });
        player.load(recording, store);
        EXPECT_TRUE(test::waitUntil([&] { return loaded; }));
        QObject::disconnect(connection);
    }

    // Records what the default output plays while `during` runs. Second 0 of the recording
    // is host time `*reference` (HostClock) when one is asked for.
    std::optional<Track> listen(const std::function<void()> &during, quint64 *reference = nullptr)
    {
        const QString path = library.filePath(QStringLiteral("heard-%1.caf").arg(++m_heard));
        PulseBackend backend(s_sandbox->server());
        const quint64 start = HostClock::now();
        if (reference)
            *reference = start;
        std::unique_ptr<Capture> capture = backend.makeSystemCapture(std::make_unique<TrackWriter>(path, start));
        test::run(capture->start());
        test::spin(std::chrono::milliseconds(200));
        during();
        capture->stop();
        return readRaw(path);
    }

    QTemporaryDir library;
    LibraryStore store{library.filePath(QStringLiteral("recordings"))};

    static inline PulseSandbox *s_sandbox = nullptr;
    static inline QString s_error;

private:
    int m_heard = 0;
};

} // namespace kalvoro::testing
