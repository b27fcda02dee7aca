// A start of the application reduced to its instance channel: claims the name with the
// command of its arguments and says on standard output what happened ("first",
// "handed over", or "refused" with the reason on standard error); the first one then
// prints every command it receives, one a line, until it is stopped.

#include "launch/LaunchOptions.h"
#include "platform/dbus/InstanceChannel.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    kalvoro::InstanceChannel channel(QDBusConnection::sessionBus());
    const kalvoro::LaunchOptions options = kalvoro::parseLaunchOptions(QCoreApplication::arguments());
    const auto outcome = channel.claim(options.command, options.importFiles);
    auto say = [](const char *line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    };
    switch (outcome.kind) {
    case kalvoro::InstanceChannel::Outcome::handedOver:
        say("handed over");
        return 0;
    case kalvoro::InstanceChannel::Outcome::refused:
        say("refused");
        std::fprintf(stderr, "%s\n", outcome.message.toLocal8Bit().constData());
        return 1;
    case kalvoro::InstanceChannel::Outcome::first:
        break;
    }
    say(channel.isServing() ? "first" : "first without a bus");
    QObject::connect(&channel, &kalvoro::InstanceChannel::showLibraryRequested, [&] { say("show library"); });
    QObject::connect(&channel, &kalvoro::InstanceChannel::toggleRecordingRequested, [&] { say("toggle recording"); });
    QObject::connect(&channel, &kalvoro::InstanceChannel::showPanelRequested, [&] { say("show panel"); });
    QObject::connect(&channel, &kalvoro::InstanceChannel::importRequested, [&](const QStringList &files) {
        say((QStringLiteral("import ") + files.join(u'|')).toLocal8Bit().constData());
    });
    return QCoreApplication::exec();
}
