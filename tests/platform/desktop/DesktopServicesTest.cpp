#include "platform/desktop/QtDesktopServices.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "support/EventLoop.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace kalvoro {
namespace {

const QString fileManagerService = u"org.freedesktop.FileManager1"_s;

// Collects what the desktop would have opened for one URL scheme.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(const QString &scheme) : m_scheme(scheme)
    {
        // The handler is looked up by name, so "open" has to stay a slot taking one QUrl. It
        // applies to the whole process and replaces the real desktop for this scheme.
        QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Leaving the handler set would send later URLs of the scheme to a destroyed object.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }

private:
    QString m_scheme;
};

// A file manager on the session bus, on a connection of its own so calls to it really cross
// the bus.
class FileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FileManager(bool fails) : m_fails(fails) {}

    QStringList uris;
    QString startupId;
    int calls = 0;

public Q_SLOTS:
    void ShowItems(const QStringList &itemUris, const QString &itemStartupId)
    {
        // Failed calls count too, so a test can wait for the request to arrive whether or not it
        // is then refused.
        ++calls;
        uris = itemUris;
        startupId = itemStartupId;
        // The arguments are recorded before the error goes out, so they can be checked in the
        // failing case as well. The error takes the place of the normal empty reply.
        if (m_fails)
            sendErrorReply(QDBusError::Failed, u"no window"_s);
    }

private:
    bool m_fails;
};

// Puts the file manager on the bus for as long as this object lives. A test row without one simply
// does not create it.
class BusFileManager
{
public:
    explicit BusFileManager(bool fails)
        : manager(fails), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"file-manager"_s))
    {
        // The object is exported before the name is taken, so whoever sees the name also finds the
        // object. Both steps must succeed, and tests check the flag because a constructor cannot
        // use ASSERT.
        registered =
            m_bus.registerObject(u"/org/freedesktop/FileManager1"_s, &manager, QDBusConnection::ExportAllSlots) &&
            m_bus.registerService(fileManagerService);
    }
    ~BusFileManager()
    {
        // The name goes first, so no new call is directed to an object that is about to disappear.
        // Dropping the connection name lets the next row open a fresh one.
        m_bus.unregisterService(fileManagerService);
        m_bus.unregisterObject(u"/org/freedesktop/FileManager1"_s);
        QDBusConnection::disconnectFromBus(u"file-manager"_s);
    }

    FileManager manager;
    bool registered = false;

private:
    QDBusConnection m_bus;
};

// The content does not matter to these tests, only that a file of that name exists in the folder.
QString makeFile(const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("audio");
    return path;
}

// The desktop portal's OpenURI on the session bus.
class OpenURIPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    QStringList uris;

public Q_SLOTS:
    QDBusObjectPath OpenURI(const QString &, const QString &uri, const QVariantMap &)
    {
        uris.append(uri);
        // The portal answers with the path of a request object. Nothing is exported there, since
        // the tests look only at the URI that came in.
        return QDBusObjectPath(u"/org/freedesktop/portal/desktop/request/1/kalvoro"_s);
    }
};

// An xdg-open first on the PATH that writes down its arguments, one a line, and nothing more.
class OpenerOnPath
{
public:
    OpenerOnPath() : m_savedPath(qgetenv("PATH"))
    {
        const QString script = m_dir.filePath(u"xdg-open"_s);
        QFile file(script);
        // "$0" is the script's own path, so the log lands beside it as xdg-open.log, where
        // arguments() reads it. printf writes an argument such as --manual unchanged, and
        // appending keeps the record of earlier runs.
        if (file.open(QIODevice::WriteOnly))
            file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$0.log\"\n");
        // The script must be written out and closed before anyone runs it; a file still open for
        // writing cannot be executed on Linux.
        file.close();
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old PATH stays behind the new directory, so sh and other programs are still found
        // while this xdg-open wins over an installed one.
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_savedPath);
    }
    ~OpenerOnPath() { qputenv("PATH", m_savedPath); }

    // Every argument of every run so far.
    QStringList arguments() const
    {
        QFile log(m_dir.filePath(u"xdg-open.log"_s));
        // The log appears with the first run, so a missing file means that nothing was opened and
        // gives an empty list.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_savedPath;
};

TEST(DesktopServices, LinksGoToThePortalElseToXdgOpenAndNeverAsAnOption)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    // The refused links have no scheme. "--manual" would be read by xdg-open as an option instead
    // of a link, and a bare path could open a local program or file, so neither may reach an
    // opener.
    const struct
    {
        const char *name;
        bool portalRuns;
        QUrl link;
        bool opened;
    } rows[] = {
        {"portal", true, QUrl(u"https://t.me/kalvoro_bot?start=abc-123"_s), true},
        {"no portal", false, QUrl(u"https://t.me/kalvoro_bot?start=abc-123"_s), true},
        {"no portal, mail", false, QUrl(u"mailto:a@b.c"_s), true},
        {"an option, portal", true, QUrl(u"--manual"_s), false},
        {"an option, no portal", false, QUrl(u"--manual"_s), false},
        {"a bare path", false, QUrl(u"/usr/bin/xterm"_s), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        OpenerOnPath opener;
        OpenURIPortal portal;
        // On a connection of its own, so the call really crosses the bus.
        QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"portal"_s);
        if (row.portalRuns) {
            ASSERT_TRUE(portalBus.registerObject(u"/org/freedesktop/portal/desktop"_s, &portal,
                                                 QDBusConnection::ExportAllSlots));
            ASSERT_TRUE(portalBus.registerService(u"org.freedesktop.portal.Desktop"_s));
        }
        // The name must be free again before the next row: "no portal" follows "portal" and would
        // otherwise still find it.
        const auto leaveBus = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"portal"_s); });
        QtDesktopServices services;
        services.openURL(row.link);

        // The expected text is the fully encoded form, because that is what has to arrive at
        // either opener unchanged.
        const QString text = row.link.toString(QUrl::FullyEncoded);
        if (row.opened && row.portalRuns) {
            ASSERT_TRUE(test::waitUntil([&] { return !portal.uris.isEmpty(); }));
            EXPECT_EQ(portal.uris, QStringList{text});
        } else if (row.opened) {
            ASSERT_TRUE(test::waitUntil([&] { return !opener.arguments().isEmpty(); }));
            EXPECT_EQ(opener.arguments(), QStringList{text});
        }
        // Give a wrong second opener the time to show up.
        test::spin(std::chrono::milliseconds(300));
        // A link belongs to one opener only. For "portal" the portal holds the link and the log
        // stays empty; for "an option, no portal" both stay empty.
        if (row.portalRuns || !row.opened) {
            EXPECT_TRUE(opener.arguments().isEmpty());
        }
        if (!row.opened) {
            EXPECT_TRUE(portal.uris.isEmpty());
        }
    }
}

TEST(DesktopServices, RevealAsksTheFileManagerElseOpensTheFolder)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = makeFile(dir, u"Встреча 1.m4a"_s);
    // The name has a space and Cyrillic letters, so it shows whether the path is encoded. The
    // space becomes %20, which is why the URI ends in "%201.m4a".
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    ASSERT_TRUE(uri.startsWith(u"file:///"_s) && uri.endsWith(u"%201.m4a"_s)) << uri.toStdString();

    struct Row
    {
        const char *name;
        bool fileManagerRuns;
        bool fileManagerFails;
        bool folderOpened;
    };
    const std::vector<Row> rows{
        {"file manager shows it", true, false, false},
        {"no file manager on the bus", false, false, true},
        {"file manager answers with an error", true, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UrlCatcher catcher(u"file"_s);
        // Created inside the loop so that each row starts with no file manager left from the one
        // before.
        std::optional<BusFileManager> fileManager;
        if (row.fileManagerRuns) {
            fileManager.emplace(row.fileManagerFails);
            ASSERT_TRUE(fileManager->registered);
        }
        QtDesktopServices services;
        services.revealFile(path);

        if (row.fileManagerRuns) {
            // Waiting for the call alone is not enough in the failing row: the error still has to
            // travel back before the folder is opened, which is awaited below.
            ASSERT_TRUE(test::waitUntil([&] { return fileManager->manager.calls == 1; }));
            EXPECT_EQ(fileManager->manager.uris, QStringList{uri});
            EXPECT_EQ(fileManager->manager.startupId, QString());
        }
        if (row.folderOpened) {
            ASSERT_TRUE(test::waitUntil([&] { return !catcher.urls.isEmpty(); }));
            // The folder is opened and not the file, which would start a player. Comparing the
            // whole list also rules out a second opening.
            EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
        } else {
            // Give a wrong fallback the time to show up: the answer is back within this window.
            test::spin(std::chrono::milliseconds(500));
            EXPECT_TRUE(catcher.urls.isEmpty());
        }
    }
}

TEST(DesktopServices, ClipboardTextReachesOtherPrograms)
{
    QtDesktopServices services;
    // Two texts in a row show that the second replaces the first. The first also carries a line
    // break and non-Latin letters through the conversion.
    for (const QString &text : {u"Первая расшифровка\nСпикер 1: привет"_s, u"second"_s}) {
        SCOPED_TRACE(text.toStdString());
        services.setClipboardText(text);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
        // Plain text is the only format offered, so no program can pick a richer one with
        // different content.
        EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{u"text/plain"_s});

        if (QGuiApplication::platformName() != u"xcb"_s)
            continue; // offscreen: the clipboard never leaves this process
        // Another X client reads it through the display; we serve its request meanwhile.
        QProcess peer;
        peer.start(QStringLiteral(KALVORO_CLIPBOARD_PEER), {});
        // This process owns the selection and hands it over from its event loop. Blocking in
        // waitForFinished would leave the peer waiting for text that never comes.
        ASSERT_TRUE(test::waitUntil([&] { return peer.state() == QProcess::NotRunning; }));
        EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()), text);
    }
}

// Run with a session bus address that leads nowhere.
TEST(DesktopServicesWithoutBus, RevealOpensTheFolder)
{
    // With a working bus the test would take the other route and prove nothing about this one, so
    // it stops here.
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UrlCatcher catcher(u"file"_s);
    QtDesktopServices services;
    services.revealFile(makeFile(dir, u"mic.m4a"_s));
    // No wait is needed: without a bus there is no reply to wait for, and the URL handler is
    // called directly within revealFile.
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(dir.path())});
    services.setClipboardText(u"текст"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"текст"_s);
}

} // namespace
} // namespace kalvoro

#include "DesktopServicesTest.moc"
