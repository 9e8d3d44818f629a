#include "support/TestEnvironment.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

// The main of most tests: a QGuiApplication, which fonts and painting need.
int main(int argc, char** argv)
{
    signwall::test::prepareTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
