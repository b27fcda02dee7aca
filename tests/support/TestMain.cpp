#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run with a Qt application object so event loops, timers and QStandardPaths work.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Tasks cancelled by the last test resume through queued events; let them end so
    // their frames are freed before the leak check.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return result;
}
