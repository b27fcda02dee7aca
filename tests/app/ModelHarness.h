#pragma once

#include "app/AppModel.h"
#include "app/SettingsStore.h"
#include "platform/DesktopServices.h"
#include "platform/pulse/PulseBackend.h"
#include "server/ServerConnection.h"
#include "server/TokenStore.h"
#include "support/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kalvoro::test {

// Opening a link or a file manager from a test would start programs on the machine;
// this stands in for the desktop and remembers what it was asked.
class RecordingDesktop : public DesktopServices
{
public:
    void openURL(const QUrl &url) override { opened.append(url); }
    void revealFile(const QString &path) override { revealed.append(path); }
    void setClipboardText(const QString &text) override { clipboard = text; }

    QList<QUrl> opened;
    QStringList revealed;
    QString clipboard;
};

// Short pauses so a test sees several passes; the application keeps its own values.
inline AppTiming fastTiming()
{
    using namespace std::chrono_literals;
    return {.loginPoll = 100ms, .busySyncPause = 150ms, .idleSyncPause = 1500ms, .tick = 100ms};
}

// Everything a model is given, in a temporary home: settings, library, token file, a
// sound-server backend (`pulseServer`, empty: one that is never reached unless recorded
// with; `pulseTimeout`: how long it waits for the server) and the desktop stand-in.
class ModelHarness
{
public:
    explicit ModelHarness(QString pulseServer = QStringLiteral("unix:/nonexistent/kalvoro-test"),
                          std::chrono::milliseconds pulseTimeout = PulseBackend::defaultTimeout)
        : settings(home.filePath(QStringLiteral("settings.json"))), capture(std::move(pulseServer), pulseTimeout)
    {}

    ~ModelHarness()
    {
        model.reset();
        network.clearConnectionCache();
    }

    QString libraryRoot() const { return home.filePath(QStringLiteral("recordings")); }

    // `recordFor`: what "--record-for" asks of the model.
    AppModel &start(std::optional<double> recordFor = std::nullopt, AppTiming timing = fastTiming())
    {
        AppEnvironment env;
        env.libraryRoot = libraryRoot();
        env.settings = &settings;
        env.network = &network;
        env.capture = &capture;
        env.desktop = &desktop;
        env.recordFor = recordFor;
        env.connect = [this](const QUrl &url) { return connect(url); };
        env.reachability = [this] { return reachability; };
        env.timing = timing;
        model = std::make_unique<AppModel>(std::move(env));
        return *model;
    }

    // Tokens in the token file of the temporary home only; no Secret Service is asked.
    std::shared_ptr<ServerConnection> connect(const QUrl &url)
    {
        return std::make_shared<ServerConnection>(url, network, TokenStore(url, home.path(), nullptr));
    }

    void useServer(const QUrl &url) { AppSettings(settings).setServerURL(url.toString()); }

    // A stored session for `url`, as a confirmed sign-in leaves it. Throws when it cannot.
    void writeTokens(const QUrl &url, const QByteArray &access = "access-1", const QByteArray &refresh = "refresh-1")
    {
        QFile file(QDir(home.path()).filePath(TokenStore::fileName(url)));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the token file");
        file.write(R"({"access":")" + access + R"(","accessExpiresAt":"2030-01-01T00:00:00Z","refresh":")" + refresh +
                   R"("})");
    }

    const Recording *find(const QString &id) const
    {
        for (const Recording &r : model->recordings())
            if (r.id == id)
                return &r;
        return nullptr;
    }

    QTemporaryDir home;
    SettingsStore settings;
    QNetworkAccessManager network;
    PulseBackend capture;
    RecordingDesktop desktop;
    // What the system would say of the internet; no network information backend runs here.
    Reachability reachability = Reachability::unknown;
    std::unique_ptr<AppModel> model;
};

} // namespace kalvoro::test
