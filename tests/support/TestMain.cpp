// The main routine of every test binary: a QApplication on the offscreen platform, and dialogs
// that answer at once, so no test ever waits for a click.
#include "TestSupport.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FakeDialogs dialogs;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
