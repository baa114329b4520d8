#pragma once

// A fixed set of threads for the work that waits on the database, so that the threads that
// serve connections never wait for it. The queue is bounded: a job that finds it full is
// refused at once. A job that was still queued at its deadline is never run.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace announce
{
class WorkerPool
{
public:
    using Clock = std::chrono::steady_clock;

    // `run(true)` does the work; `run(false)` says the deadline passed before it could start,
    // or the pool is stopping. Either way each job is called exactly once, on a worker.
    using Job = std::function<void (bool inTime)>;

    WorkerPool (int threads, std::size_t maxQueued);
    ~WorkerPool();
    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    // False, with nothing queued, if the queue is full or the pool has stopped.
    bool submit (Clock::time_point deadline, Job job);

    // Finishes the jobs being run, calls the queued ones with `false` and joins the threads.
    void stop();

private:
    void work();

    struct Queued
    {
        Clock::time_point deadline;
        Job job;
    };

    const std::size_t maxQueued;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Queued> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

} // namespace announce
