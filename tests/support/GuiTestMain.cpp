#include "support/TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

// The main of tests that drive real widgets: a QApplication.
int main(int argc, char** argv)
{
    signwall::test::prepareTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
