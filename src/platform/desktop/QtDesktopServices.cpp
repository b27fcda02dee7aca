#include "QtDesktopServices.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace kalvoro {

namespace {

// The desktop's opener, started with the link as its only argument (no shell, no splitting).
void launchOpener(const QString &link)
{
    QProcess::startDetached(u"xdg-open"_s, {link});
}

void openFolderOf(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

void QtDesktopServices::openURL(const QUrl &url)
{
    // Only an absolute link goes on: its text then starts with the scheme, so no program
    // can take it for an option (xdg-open reads "--manual" anywhere among its arguments and
    // knows no "--").
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!url.isValid() || url.isRelative() || text.isEmpty() || !text.front().isLetter())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        launchOpener(text);
        return;
    }
    // The desktop portal opens it in the user's handler for the scheme, with no command line
    // at all; where no portal answers, the desktop's opener gets it as one argument.
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.portal.Desktop"_s, u"/org/freedesktop/portal/desktop"_s,
                                       u"org.freedesktop.portal.OpenURI"_s, u"OpenURI"_s);
    call << QString() << text << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [text](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            launchOpener(text);
        finished->deleteLater();
    });
}

void QtDesktopServices::revealFile(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    // Asynchronous: a file manager started on demand by the bus may take a while, and the
    // window must not freeze meanwhile.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [path](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            openFolderOf(path);
        finished->deleteLater();
    });
}

void QtDesktopServices::setClipboardText(const QString &text)
{
    // Only a GUI application has a clipboard (the offscreen platform keeps its own).
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr)
        return;
    clipboard->setText(text);
}

} // namespace kalvoro
