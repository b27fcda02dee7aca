#include "app/AppModel.h"
#include "app/ModelHarness.h"
#include "support/DBusPeer.h"
#include "support/EventLoop.h"
#include "ui/QmlModules.h"
#include "ui/app/AppScene.h"
#include "ui/app/TrayIcon.h"
#include "ui/panel/TrayPanel.h"
#include "ui/theme/Appearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMutex>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kalvoro;
using namespace kalvoro::test;
using namespace Qt::StringLiterals;

namespace {

// The panel's side of the StatusNotifierItem protocol: a watcher that a tray host has
// registered with, served from its own thread and bus connection (the toolkit asks it
// synchronously).
class Watcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&mutex);
        return registered;
    }

    mutable QMutex mutex;
    QStringList registered;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        QMutexLocker lock(&mutex);
        // Items register by bus name or by object path; either way the sender owns it.
        registered << (service.startsWith(u'/') ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString &) {}
};

class Panel
{
public:
    // The item lives on this thread: the call waits with the event loop running.
    QDBusMessage callWhileServing(const QDBusMessage &call)
    {
        QDBusPendingCall pending = peer.connection().asyncCall(call);
        waitUntil([&] { return pending.isFinished(); });
        return pending.reply();
    }

    // A property of the first registered item, as the panel reads it.
    QVariant itemProperty(const QString &name)
    {
        const QStringList items = watcher.items();
        if (items.isEmpty())
            return {};
        QDBusMessage get = QDBusMessage::createMethodCall(items.first(), u"/StatusNotifierItem"_s,
                                                          u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
        get << u"org.kde.StatusNotifierItem"_s << name;
        const QDBusMessage answer = callWhileServing(get);
        if (answer.type() != QDBusMessage::ReplyMessage)
            return {};
        return answer.arguments().value(0).value<QDBusVariant>().variant();
    }

    QString toolTipTitle()
    {
        const QVariant value = itemProperty(u"ToolTip"_s);
        if (!value.canConvert<QDBusArgument>())
            return {};
        const QDBusArgument argument = value.value<QDBusArgument>();
        QString iconName;
        QString title;
        QString subTitle;
        argument.beginStructure();
        argument >> iconName;
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> subTitle;
        argument.endStructure();
        return title;
    }

    void activate(const QStringList &items)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(items.first(), u"/StatusNotifierItem"_s,
                                                           u"org.kde.StatusNotifierItem"_s, u"Activate"_s);
        call << 10 << 10;
        callWhileServing(call);
    }

    Watcher watcher;
    DBusPeer peer{u"panel"_s, watcher, u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s,
                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties};
};

TEST(TraySceneTest, WithATrayHostTheApplicationLivesInTheTray)
{
    // The panel exists before the toolkit first asks for a tray.
    Panel panel;
    ModelHarness harness;
    AppModel &model = harness.start();
    Appearance appearance(harness.settings, nullptr);
    AppScene scene(model, appearance);
    ASSERT_TRUE(scene.load());
    QQuickWindow *window = scene.libraryWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    ASSERT_TRUE(scene.hasTray());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    ASSERT_TRUE(waitUntil([&] { return !panel.watcher.items().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return panel.toolTipTitle() == u"Kalvoro"; })) << panel.toolTipTitle().toStdString();
    EXPECT_FALSE(panel.itemProperty(u"IconPixmap"_s).isNull());

    // Closing the window keeps the application; a click on the icon opens the panel, and
    // its link brings the window back.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    panel.activate(panel.watcher.items());
    ASSERT_TRUE(waitUntil([&] { return scene.panel()->isShown(); }));
    scene.panel()->openLibrary();
    EXPECT_TRUE(waitUntil([&] { return window->isVisible(); }));
}

} // namespace

#include "TraySceneTest.moc"
