#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace kalvoro {

// What one start of the application asks for.
enum class InstanceCommand {
    showLibrary,     // no argument: bring the library window forward
    toggleRecording, // "--toggle": start or stop recording
    showPanel,       // "--panel": open the tray panel
    recordFor,       // "--record-for N": only for a start that becomes the one instance
    importFiles,     // "--import FILE…": make library recordings of the files
};

// Keeps the application to one instance per session: the first start owns a well-known
// name on the session bus and serves commands under it; a later start hands its command
// to the owner and ends. The bus drops a name together with its owner's connection, so a
// killed instance leaves nothing behind that could block the next start.
class InstanceChannel : public QObject
{
    Q_OBJECT
public:
    static constexpr auto serviceName = "app.kalvoro.Kalvoro";
    static constexpr auto objectPath = "/app/kalvoro/Kalvoro";
    static constexpr auto interfaceName = "app.kalvoro.Kalvoro";

    struct Outcome
    {
        enum Kind {
            first,      // this process is the one instance (or there is no bus to ask)
            handedOver, // the running instance took the command: end with status 0
            refused,    // the command cannot be handed over: `message` says why
        };
        Kind kind = first;
        QString message;
    };

    // `service`: the bus name, another one only in tests.
    explicit InstanceChannel(QDBusConnection bus, QString service = QString::fromLatin1(serviceName),
                             QObject *parent = nullptr);
    ~InstanceChannel() override;

    // Claims the name, or hands `command` to its owner, waiting at most `timeout` for it. The
    // owner takes the name before it loads its windows and answers once its event loop
    // runs, so the default wait covers a start that is still loading.
    Outcome claim(InstanceCommand command, std::chrono::milliseconds timeout = std::chrono::seconds(25));
    // The same, handing `files` over with an import.
    Outcome claim(InstanceCommand command, const QStringList &files,
                  std::chrono::milliseconds timeout = std::chrono::seconds(25));
    // True after a `claim` that made this process the one serving commands.
    bool isServing() const { return m_serving; }

Q_SIGNALS:
    // Commands from later starts, delivered on this object's thread.
    void showLibraryRequested();
    void toggleRecordingRequested();
    void showPanelRequested();
    void importRequested(const QStringList &files);

private:
    QDBusConnection m_bus;
    QString m_service;
    QObject *m_adaptor;
    bool m_serving = false;
};

} // namespace kalvoro
