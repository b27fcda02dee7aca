#include "InstanceChannel.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// The object later starts call. Only processes of the user who runs the application may
// command it: a session bus shared with other accounts must not let them start recordings.
class InstanceAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.kalvoro.Kalvoro")
public:
    explicit InstanceAdaptor(InstanceChannel &channel) : QObject(&channel), m_channel(channel) {}

public Q_SLOTS:
    Q_SCRIPTABLE void ShowLibrary()
    {
        if (callerIsOurs())
            Q_EMIT m_channel.showLibraryRequested();
    }
    Q_SCRIPTABLE void ToggleRecording()
    {
        if (callerIsOurs())
            Q_EMIT m_channel.toggleRecordingRequested();
    }
    Q_SCRIPTABLE void ShowPanel()
    {
        if (callerIsOurs())
            Q_EMIT m_channel.showPanelRequested();
    }
    Q_SCRIPTABLE void Import(const QStringList &files)
    {
        if (callerIsOurs())
            Q_EMIT m_channel.importRequested(files);
    }

private:
    bool callerIsOurs()
    {
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (uid.isValid() && uid.value() == ::getuid())
            return true;
        sendErrorReply(QDBusError::AccessDenied, u"Only the user running Kalvoro may command it"_s);
        return false;
    }

    InstanceChannel &m_channel;
};

QString methodFor(InstanceCommand command)
{
    switch (command) {
    case InstanceCommand::toggleRecording:
        return u"ToggleRecording"_s;
    case InstanceCommand::showPanel:
        return u"ShowPanel"_s;
    case InstanceCommand::importFiles:
        return u"Import"_s;
    case InstanceCommand::showLibrary:
    case InstanceCommand::recordFor:
        break;
    }
    return u"ShowLibrary"_s;
}

// Tries before giving up when the name's owner keeps ending between our two requests.
constexpr int attempts = 3;

} // namespace

InstanceChannel::InstanceChannel(QDBusConnection bus, QString service, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_service(std::move(service)), m_adaptor(new InstanceAdaptor(*this))
{}

InstanceChannel::~InstanceChannel()
{
    if (m_serving) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        m_bus.interface()->unregisterService(m_service);
    }
}

InstanceChannel::Outcome InstanceChannel::claim(InstanceCommand command, std::chrono::milliseconds timeout)
{
    return claim(command, {}, timeout);
}

InstanceChannel::Outcome InstanceChannel::claim(InstanceCommand command, const QStringList &files,
                                                std::chrono::milliseconds timeout)
{
    // Without a session bus there is no one to ask, nor anyone who could ask us.
    if (m_bus.isConnected() == false || m_bus.interface() == nullptr)
        return {Outcome::first, {}};
    const QString path = QString::fromLatin1(objectPath);
    // Exported before the name is taken, so a command sent the moment we own it is served.
    if (!m_bus.registerObject(path, m_adaptor, QDBusConnection::ExportScriptableSlots))
        return {Outcome::first, {}};

    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered =
            m_bus.interface()->registerService(m_service, QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::DontAllowReplacement);
        if (!registered.isValid()) {
            // A bus that will not say: run on our own rather than not at all.
            m_bus.unregisterObject(path);
            return {Outcome::first, {}};
        }
        if (registered.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_serving = true;
            return {Outcome::first, {}};
        }

        if (command == InstanceCommand::recordFor) {
            m_bus.unregisterObject(path);
            return {Outcome::refused,
                    u"Kalvoro уже запущен: --record-for работает только при запуске, когда другого окна Kalvoro "
                    u"нет. Запись в запущенном приложении включает и выключает kalvoro --toggle."_s};
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, path, QString::fromLatin1(interfaceName), methodFor(command));
        if (command == InstanceCommand::importFiles)
            call << files;
        const QDBusMessage answer = m_bus.call(call, QDBus::Block, int(timeout.count()));
        if (answer.type() == QDBusMessage::ReplyMessage) {
            m_bus.unregisterObject(path);
            return {Outcome::handedOver, {}};
        }
        const QDBusError error(answer);
        // The owner ended between our two requests, or while it was being asked (a relaunch
        // starts the new process as the old one exits): the name is free again.
        if (error.type() == QDBusError::ServiceUnknown ||
            error.name() == u"org.freedesktop.DBus.Error.NameHasNoOwner"_s ||
            !m_bus.interface()->isServiceRegistered(m_service).value())
            continue;
        m_bus.unregisterObject(path);
        return {Outcome::refused, u"Kalvoro уже запущен, но не отвечает: %1"_s.arg(error.message())};
    }
    m_bus.unregisterObject(path);
    return {Outcome::refused, u"Kalvoro уже запущен, но не отвечает."_s};
}

} // namespace kalvoro

#include "InstanceChannel.moc"
