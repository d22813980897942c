// The main routine of every test binary: a QApplication on the offscreen platform, and dialogs
// that answer at once, so no test ever waits for a click.
#include "SharedHelpers.h"
#include "TestSupport.h"

#include "GuardedApplication.h"
#include <gtest/gtest.h>

namespace {
// The progress and the listings pace themselves by a clock. In tests each reading of it starts
// a new interval, so every step shows its count and lets events through whatever the machine's
// load; the tests of the pacing install a clock of their own.
class SteppingProgressClock : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        SetProgressClock([now = std::chrono::steady_clock::time_point{}]() mutable {
            return now += std::chrono::seconds(1);
        });
    }
    void OnTestEnd(const ::testing::TestInfo &) override { SetProgressClock({}); }
};
} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", OffscreenPlatform().toLocal8Bit());
    TGuardedApplication app(argc, argv);
    FakeDialogs dialogs;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new SteppingProgressClock);
    return RUN_ALL_TESTS();
}
