/*
 * Runs queued jobs on a fixed set of threads that share one mutex-guarded queue. submit appends a
 * job and wakes one worker; each worker takes jobs in order and tells each one whether it may
 * still do its work.
 */
#include "WorkerPool.h"

namespace announce
{
WorkerPool::WorkerPool (int threadCount, std::size_t maxQueuedJobs) : maxQueued (maxQueuedJobs)
{
    // Starts at least one thread, so queued jobs are always served.
    for (int i = 0; i < (threadCount < 1 ? 1 : threadCount); ++i)
        threads.emplace_back ([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit (Clock::time_point deadline, Job job)
{
    {
        std::lock_guard<std::mutex> lock (mutex);

        if (stopping || queue.size() >= maxQueued)
            return false;

        queue.push_back ({ deadline, std::move (job) });
    }

    wake.notify_one();
    return true;
}

void WorkerPool::stop()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
    }

    wake.notify_all();

    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

void WorkerPool::work()
{
    for (;;)
    {
        Queued next;
        bool stopped = false;
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return stopping || ! queue.empty(); });

            // The queue is drained even after stop, so every accepted job is still called once.
            if (queue.empty())
                return;

            next = std::move (queue.front());
            queue.pop_front();
            stopped = stopping;
        }

        // Runs outside the lock; a stopping pool or a passed deadline passes false.
        next.job (! stopped && Clock::now() < next.deadline);
    }
}

} // namespace announce
