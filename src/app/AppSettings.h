#pragma once

#include "SettingsStore.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace kalvoro {

// The settings as the application reads them: each accessor applies the key's default
// and ignores a stored value of the wrong type. Nothing is cached, so a change made
// through the store takes effect at the next read.
class AppSettings
{
public:
    explicit AppSettings(SettingsStore &store) : m_store(&store) {}

    SettingsStore &store() const { return *m_store; }

    // Deployment values fixed at build time.
    static QString productionURL();
    static QString developmentLoopbackURL();

    // Never invalid: anything unusable stored under the key yields the production endpoint.
    // Without user information ("user:password@"), which nothing may carry or send.
    QUrl serverURL() const;
    // Stores the text trimmed of spaces and tabs, unvalidated; an empty text or the
    // production endpoint removes the key instead.
    void setServerURL(const QString &text);

    bool captureSystem() const;
    // Clean the microphone of the far side's voice from the speakers; on unless turned off.
    bool echoCancellation() const;
    // Absent when no folder was chosen (an empty string counts as not chosen).
    std::optional<QString> vaultPath() const;
    // Empty: detect the language automatically.
    QString language() const;
    bool autoUpload() const;
    QString filenameTemplate() const;
    bool autoExport() const;
    // "auto", "light" or "dark"; whatever is stored is returned as it is.
    QString appearance() const;
    qint64 updateSkippedBuild() const;
    // How fast recordings play back: 1 unless a positive number is stored.
    double playbackRate() const;
    void setPlaybackRate(double rate);
    // Desktop notifications when a sent recording's transcript or summary is ready or failed.
    bool notifications() const;
    // Offer to record when another application starts a call; on unless turned off.
    bool offerCallRecording() const;

private:
    SettingsStore *m_store;
};

} // namespace kalvoro
