// The main routine of every test binary: a QApplication on the offscreen platform, and dialogs
// that answer at once, so no test ever waits for a click.
#include "TestSupport.h"

#include "GuardedApplication.h"
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", OffscreenPlatform().toLocal8Bit());
    TGuardedApplication app(argc, argv);
    FakeDialogs dialogs;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
