#pragma once
// Jobs of a loop run on worker threads, their results taken back on the calling thread in the
// order the jobs were given: the loop's own thread does what must happen one item after the
// other (the catalogue, the window, the log) while the workers do the slow part.
//
// A job runs on a thread of its own and must touch nothing that another job or the calling
// thread touches while it runs. An exception a job throws comes back out of TakeNext, in its
// place. The destructor waits for every job that was started.
#include <chrono>
#include <deque>
#include <functional>
#include <future>

template <class Result>
class TOrderedJobs {
public:
    // workers: how many jobs run at once; 1 or less runs each job on the calling thread as it is
    // given.
    explicit TOrderedJobs(int workers) : m_workers(workers) {}
    ~TOrderedJobs() {
        // A future from std::async waits for its job when it goes; say so in one place.
        for (std::future<Result> &job : m_jobs)
            if (job.valid())
                job.wait();
    }
    TOrderedJobs(const TOrderedJobs &) = delete;
    TOrderedJobs &operator=(const TOrderedJobs &) = delete;

    // True while fewer jobs are given and not taken back than there are workers: a loop gives the
    // next job only then, so a cancelled loop has at most that many left to take back.
    bool HasRoom() const { return m_jobs.size() < size_t(m_workers < 1 ? 1 : m_workers); }
    bool Empty() const { return m_jobs.empty(); }

    // Starts a job (or runs it now, with one worker).
    void Give(std::function<Result()> job) {
        if (m_workers <= 1) {
            std::promise<Result> done;
            try {
                done.set_value(job());
            } catch (...) {
                done.set_exception(std::current_exception());
            }
            m_jobs.push_back(done.get_future());
            return;
        }
        m_jobs.push_back(std::async(std::launch::async, std::move(job)));
    }
    // A result known without a job, kept in its place among the others.
    void GiveResult(Result result) {
        std::promise<Result> done;
        done.set_value(std::move(result));
        m_jobs.push_back(done.get_future());
    }
    // The result of the oldest job not taken back yet (see Empty), waiting for it; while it waits,
    // waiting is called every `interval` (to let the window answer).
    Result TakeNext(const std::function<void()> &waiting = {},
                    std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
        std::future<Result> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        while (waiting && job.wait_for(interval) != std::future_status::ready)
            waiting();
        return job.get();
    }

private:
    int m_workers;
    std::deque<std::future<Result>> m_jobs;
};

// The number of files written at once by commands that rewrite many files with the built-in
// writers: more gains nothing on a disk, fewer leaves the disk waiting while one file is built.
inline constexpr int ParallelFileWrites = 4;
