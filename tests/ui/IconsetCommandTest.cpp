#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct AppRun
{
    int exitCode = -1;
    bool finished = false;
    QString standardError;
};

enum class Display { offscreen, none };

// The real application binary in a home of its own, without a desktop: on Qt's offscreen
// platform, or with no platform it could show anything on at all.
AppRun runApp(const QStringList &arguments, const QString &home, int waitMs, Display display)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display == Display::offscreen)
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    else
        env.remove(u"QT_QPA_PLATFORM"_s);
    env.remove(u"WAYLAND_DISPLAY"_s);
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    env.insert(u"KALVORO_HOME"_s, home + u"/kalvoro"_s);
    env.insert(u"PULSE_SERVER"_s, u"unix:/nonexistent/kalvoro-test"_s);
    env.remove(u"DISPLAY"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(KALVORO_APP), arguments);
    AppRun run;
    if (!app.waitForStarted())
        return run;
    run.finished = app.waitForFinished(waitMs);
    if (!run.finished) {
        app.kill();
        app.waitForFinished();
    } else {
        run.exitCode = app.exitCode();
    }
    run.standardError = QString::fromUtf8(app.readAllStandardError());
    return run;
}

} // namespace

TEST(IconsetCommandTest, WritesTheTenFilesAndExits)
{
    QTemporaryDir home;
    const QString folder = home.filePath(u"out/Kalvoro.iconset"_s);
    // A build machine has no display: the export must not need one.
    const AppRun run = runApp({u"--export-iconset"_s, folder}, home.path(), 30000, Display::none);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 10);
    EXPECT_EQ(QImage(folder + u"/icon_512x512@2x.png"_s).size(), QSize(1024, 1024));
    // Nothing of the application ran: no library, no settings.
    EXPECT_FALSE(QDir(home.filePath(u"kalvoro"_s)).exists());
    EXPECT_FALSE(QDir(home.filePath(u"config"_s)).exists());
}

TEST(IconsetCommandTest, AFailedExportSaysWhyAndExitsWithOne)
{
    QTemporaryDir home;
    QFile blocker(home.filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const AppRun run =
        runApp({u"--export-iconset"_s, blocker.fileName() + u"/icons"_s}, home.path(), 30000, Display::none);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    // The last line: whatever the toolkit may have said before it.
    EXPECT_TRUE(run.standardError.endsWith(u'\n'));
    const QString last = run.standardError.trimmed().split(u'\n').constLast();
    EXPECT_TRUE(last.startsWith(u"export failed: "_s)) << run.standardError.toStdString();
    EXPECT_TRUE(last.contains(u"icons"_s)) << last.toStdString();
}

TEST(IconsetCommandTest, TheSwitchAsTheLastArgumentStartsTheApplication)
{
    QTemporaryDir home;
    const AppRun run = runApp({u"--export-iconset"_s}, home.path(), 3000, Display::offscreen);
    // Still running after a while: it started as usual instead of exporting.
    EXPECT_FALSE(run.finished) << run.exitCode << run.standardError.toStdString();
}
