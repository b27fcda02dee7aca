#pragma once

// Shared pieces of the update tests: real bundle folders, real archives, a real loopback
// server, and a way to wait for a task that may throw.

#include "support/LoopbackHttpServer.h"
#include "update/UpdateError.h"
#include "update/UpdateManifest.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <map>
#include <optional>
#include <string>

namespace kalvoro::test {

inline constexpr auto testBundleID = "app.kalvoro.Kalvoro";

template <class T>
struct Awaited
{
    std::optional<T> value;
    std::optional<UpdateError> error;
};

namespace detail {
template <class T>
struct Captured
{
    std::optional<T> value;
    std::optional<UpdateError> error;
    std::exception_ptr other;
};

template <class T>
QCoro::Task<Captured<T>> capture(QCoro::Task<T> task)
{
    Captured<T> out;
    try {
        out.value = co_await std::move(task);
    } catch (const UpdateError &e) {
        out.error = e;
    } catch (...) {
        out.other = std::current_exception();
    }
    co_return out;
}
} // namespace detail

// Runs the event loop until the task ends; an UpdateError is returned, anything else rethrown.
template <class T>
Awaited<T> wait(QCoro::Task<T> task)
{
    detail::Captured<T> c = QCoro::waitFor(detail::capture(std::move(task)));
    if (c.other)
        std::rethrow_exception(c.other);
    return {std::move(c.value), std::move(c.error)};
}

struct BundleSpec
{
    QString version = QStringLiteral("2.0");
    QString build = QStringLiteral("2");
    QString identifier = QString::fromLatin1(testBundleID);
    std::optional<QString> publicKey;
    // Contents of Contents/bin/kalvoro.
    QByteArray executable = "#!/bin/sh\nexit 0\n";
};

// Writes a bundle folder: Info.json, an executable, a library and a link to it inside.
void writeBundle(const QString &path, const BundleSpec &spec);

// A version-1.0 (build 1) bundle whose executable is a copy of a real program.
void writeVersionOneRunning(const QString &path, const QString &program);

// Every file and link below a folder with its content or target: equal snapshots mean the
// folder was not touched.
std::map<std::string, std::string> snapshot(const QString &folder);

// The entries directly inside a folder, hidden ones included.
QStringList entriesOf(const QString &folder);

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &content, bool executable = false);

// A manifest describing archive bytes, signed with secretKey when given.
UpdateManifest manifestFor(const QByteArray &archive, const QString &version, qint64 build,
                           const std::optional<QByteArray> &secretKey, const QString &downloadURL);

// Makes a folder unwritable even for root (immutable attribute), restoring it on destruction.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString &path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;
    // False when this system offers no way (then the test is skipped).
    bool active() const { return m_active; }
    QString how() const { return m_how; }

private:
    QString m_path;
    bool m_immutable = false;
    bool m_active = false;
    QString m_how;
};

// A fresh world per test: HOME, XDG_CONFIG_HOME and TMPDIR inside a temporary folder, an
// installed version-1 bundle in <root>/Applications/Kalvoro.app, a key pair the installed
// bundle trusts, and a loopback server.
class UpdateFixture : public ::testing::Test
{
public:
    void SetUp() override;

    QString root() const { return m_root.path(); }
    QString applications() const { return root() + QStringLiteral("/Applications"); }
    QString installed() const { return applications() + QStringLiteral("/Kalvoro.app"); }
    QString downloads() const { return root() + QStringLiteral("/home/Downloads"); }
    QString temporary() const { return root() + QStringLiteral("/tmp"); }
    QUrl serverURL() const { return server.url("/v1"); }

    // A signed version-2 bundle as a zip, with a manifest for it (download address
    // "/files/Kalvoro-2.zip"), published on the server.
    QByteArray releaseArchive(const BundleSpec &spec = {});
    void publish(const QByteArray &archive, const UpdateManifest &manifest);
    UpdateManifest manifestFor(const QByteArray &archive) const;

    // Writes the signed version-1 bundle in place and remembers it as installed.
    void installVersionOne();
    // Asserts the version-1 bundle is exactly as installed and no working folder is left.
    void expectInstalledUntouched() const;

    QTemporaryDir m_root;
    LoopbackHttpServer server;
    QNetworkAccessManager network;
    QByteArray publicKey;
    QByteArray secretKey;
    std::map<std::string, std::string> installedSnapshot;
};

} // namespace kalvoro::test
