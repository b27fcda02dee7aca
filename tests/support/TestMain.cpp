#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run with a Qt application object so event loops, timers and QStandardPaths work.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
