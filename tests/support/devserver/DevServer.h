#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

namespace kalvoro::test {

// The real kalvoro-devserver as a child process: a free loopback port, a temporary
// database and upload folder, the operator commands run against the same database.
// Throws std::runtime_error when the process does not start or a command fails.
class DevServer
{
public:
    struct Options
    {
        bool autoConfirm = false;
        bool autoApprove = false;
        double stepSeconds = 0.3;
        std::optional<double> accessTTLSeconds;
        std::optional<double> loginTTLSeconds;
        std::optional<QString> releaseManifest;
        QStringList extraArguments;
    };

    // The account every confirmed sign-in belongs to.
    static QString devUserID();
    static QString executable();

    explicit DevServer(Options options);
    DevServer() : DevServer(Options{}) {}
    // Stops the process.
    ~DevServer();
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;

    // "http://127.0.0.1:<port>/v1".
    QUrl baseURL() const { return m_baseURL; }
    QString databasePath() const;
    QString dataDirectory() const;
    bool isRunning() const;

    // SIGKILL, for fault tests; the database and uploads stay.
    void kill();
    // SIGTERM and wait.
    void stop();
    // Starts again on the same port and database.
    void restart();

    // Runs `kalvoro-devserver <arguments> --db <database>` to its end; returns its output.
    QString command(QStringList arguments) const;
    void confirm(std::optional<QString> loginToken = std::nullopt) const;
    void approve(std::optional<QString> userID = std::nullopt) const;
    void setStatus(const QString &userID, const QString &status) const;
    void setQuota(const QString &userID, qint64 limitSeconds, std::optional<qint64> usedSeconds = std::nullopt) const;
    void seed(const QString &userID, int count, const QString &clientIDPrefix) const;
    QString users() const;

private:
    void start(const QString &listen);

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QUrl m_baseURL;
};

} // namespace kalvoro::test
