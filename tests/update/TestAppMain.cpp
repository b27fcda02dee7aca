// Plays the installed version-1 application in the end-to-end test: it checks the server
// given as its argument, downloads, installs, starts the relaunch script and exits.

#include "update/AppBundle.h"
#include "update/Updater.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

#include <cstdio>
#include <exception>

namespace {

QCoro::Task<int> update(kalvoro::Updater updater)
{
    try {
        const auto manifest = co_await updater.check();
        if (!manifest) {
            std::fputs("no release offered\n", stderr);
            co_return 4;
        }
        const QString app = co_await updater.download(*manifest);
        updater.install(app);
        updater.relaunch();
        co_return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "update failed: %s\n", e.what());
        co_return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QNetworkAccessManager network;
    const auto updater =
        kalvoro::Updater::fromBundle(&network, QUrl(QString::fromLocal8Bit(argv[1])), kalvoro::AppBundle::main());
    if (!updater) {
        std::fputs("not running from a bundle\n", stderr);
        return 3;
    }
    return QCoro::waitFor(update(*updater));
}
