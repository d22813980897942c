// Jobs on worker threads, their results taken back in the order the jobs were given.
#include "OrderedJobs.h"
#include "Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The same eight jobs run once on one worker and once on four.
TEST(OrderedJobsTest, ResultsComeBackInOrderWhateverOrderTheJobsEndInAndAnErrorInItsPlace) {
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        TOrderedJobs<int> jobs(workers);
        // running counts jobs in progress and most the highest count seen; most is checked against
        // the worker count at the end.
        std::atomic<int> running{0}, most{0};
        std::vector<int> taken;
        int waits = 0;
        auto take = [&] {
            try {
                // Each time the 1 ms wait for the next result runs out, the callback runs and
                // waits goes up.
                taken.push_back(jobs.TakeNext([&] { ++waits; }, std::chrono::milliseconds(1)));
            } catch (const EKalvoError &) {
                taken.push_back(-1);
            }
        };
        for (int i = 0; i < 8; ++i) {
            // A ready result given without a job takes the sixth place in order: 50 comes back
            // between 40 and 60.
            if (i == 5) {
                jobs.GiveResult(50);
                continue;
            }
            // Give is called only when there is room; otherwise one result is taken first.
            if (!jobs.HasRoom())
                take();
            // Later jobs end sooner.
            jobs.Give([i, &running, &most] {
                const int now = ++running;
                // Raises most to now without a lock: a failed compare_exchange_weak reloads seen,
                // and the loop stops once most is at least now.
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                    ;
                // Job 0 sleeps 40 ms and job 7 sleeps 5 ms, so results finish in reverse order of
                // giving.
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - i)));
                --running;
                if (i == 3)
                    throw EKalvoError(QStringLiteral("job 3"));
                return i * 10;
            });
        }
        while (!jobs.Empty())
            take();
        // The -1 in fourth place is job 3's error, caught by take where its result would be.
        EXPECT_EQ(taken, (std::vector<int>{0, 10, 20, -1, 40, 50, 60, 70}));
        EXPECT_LE(most, workers);
        if (workers > 1) {
            EXPECT_GT(waits, 0); // the first job took longest: the taker waited, calling back
        }
    }
}

} // namespace
