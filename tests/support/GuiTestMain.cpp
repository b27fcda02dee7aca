#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

// Window tests run on a real display (the test script starts a private Xvfb); without
// one they fall back to Qt's offscreen platform so the binary still runs by hand.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The software scene graph: the same pixels on every headless display, and no GL driver
    // loaded and unloaded behind LeakSanitizer's back.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Widgets too: the tray icon's menu is one.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Tasks cancelled by the last test resume through queued events; let them end so
    // their frames are freed before the leak check.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return result;
}
