#include "app/SilentMessages.h"

#include <QApplication>

#include <gtest/gtest.h>

// The main of tests that drive real widgets: a QApplication on the offscreen platform.
int main(int argc, char** argv)
{
    signwall::installSilentMessageHandler();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("SIGNWALL_BINARY_DIR"))
        qputenv("SIGNWALL_BINARY_DIR", SIGNWALL_BINARY_DIR);
    if (qEnvironmentVariableIsEmpty("SIGNWALL_SOURCE_DIR"))
        qputenv("SIGNWALL_SOURCE_DIR", SIGNWALL_SOURCE_DIR);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
