#pragma once

#include "AppVersion.h"
#include "UpdateManifest.h"
#include "server/Reachability.h"
#include "tasks/CancelToken.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace kalvoro {

class AppBundle;

// The self-update engine: asks the service for the latest release, downloads and proves
// it, installs it over the running bundle and relaunches. It never talks to the user.
//
// A value holding no state between calls. Its tasks copy what they need before their first
// suspension, so an Updater may go away while they run; the network access manager must not.
// check() and download() run in the network access manager's thread; download() does its
// hashing, unpacking and bundle check on the global thread pool.
class Updater
{
public:
    static constexpr auto publicKeyInfoKey = "KalvoroUpdatePublicKey";
    static constexpr auto manifestPath = "app/linux/latest";

    // A longer answer to the check is not a manifest; it is refused as it streams in.
    static constexpr qint64 maxManifestBytes = 1024 * 1024;

    // The unpacked archive may hold at most this many times the bytes the manifest announces.
    static constexpr qint64 maxUnpackedRatio = 4;

    using Progress = std::function<void(double)>;

    Updater(QNetworkAccessManager *network, QUrl serverURL, AppVersion current, QString bundlePath, QString bundleID,
            std::optional<QString> publicKey);

    // Absent when this copy cannot update itself: no usable version, no identifier, or a
    // folder that is not a ".app". The public key is taken when it is a non-empty string.
    static std::optional<Updater> fromBundle(QNetworkAccessManager *network, const QUrl &serverURL,
                                             const AppBundle &bundle);

    QUrl serverURL() const { return m_serverURL; }
    AppVersion current() const { return m_current; }
    QString bundlePath() const { return m_bundlePath; }
    QString bundleID() const { return m_bundleID; }
    std::optional<QString> publicKey() const { return m_publicKey; }

    // Asked when a transfer fails, so an offline system reads as such.
    void setReachability(ReachabilityProbe probe) { m_reachability = std::move(probe); }

    // serverURL with "app/linux/latest" appended to its path.
    QUrl manifestURL() const;

    // The release to offer, or absent when there is none (404, not newer, or it needs a newer
    // glibc). Throws UpdateError: badManifest also for an answer beyond maxManifestBytes and
    // for a download address that resolvedDownloadURL refuses.
    QCoro::Task<std::optional<UpdateManifest>> check() const;

    // Downloads, verifies, unpacks and checks the release; returns the path of the new
    // bundle inside a private working folder. Throws UpdateError (UpdateError::failed with
    // the system's description when the disk refuses the download or the unpacked files),
    // or FileError when the working folder cannot be made or the archive cannot be moved
    // into it. A failure removes the working folder; the installed bundle is never touched
    // here.
    QCoro::Task<QString> download(UpdateManifest manifest, Progress progress = {},
                                  CancelToken token = CancelToken()) const;

    // Size, SHA-256 and, with a key, the Ed25519 signature of the archive's exact bytes,
    // read from the file mapped into memory. Throws UpdateError.
    static void verify(const QString &zipPath, const UpdateManifest &manifest, const std::optional<QString> &publicKey);

    // Identifier, version and bundle signature of an unpacked bundle. Throws UpdateError.
    void checkBundle(const QString &appPath, const UpdateManifest &manifest) const;

    // Exchanges the running bundle for app atomically, then removes the old one. Throws
    // UpdateError::notWritable when the folder holding the bundle is not writable, else
    // UpdateError::failed; in both cases nothing has changed.
    void install(const QString &appPath) const;

    // Removes a downloaded bundle that will not be installed, with its working folder.
    static void discard(const QString &appPath);

    // Moves app into the user's Downloads folder, replacing an item of the same name;
    // absent when that fails.
    static std::optional<QString> keepInDownloads(const QString &appPath);

    // Starts a detached shell that waits for this process to end, then runs the bundle's
    // executable. Throws FileError when the bundle names no executable or the shell cannot
    // be started.
    void relaunch() const;

private:
    QNetworkAccessManager *m_network;
    QUrl m_serverURL;
    AppVersion m_current;
    QString m_bundlePath;
    QString m_bundleID;
    std::optional<QString> m_publicKey;
    ReachabilityProbe m_reachability;
};

} // namespace kalvoro
