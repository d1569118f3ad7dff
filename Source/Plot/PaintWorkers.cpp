/*
 * Runs a paint's independent tasks on a fixed set of helper threads together with the calling
 * thread, and runs posted jobs one at a time on a single background thread that starts with the
 * first post. run publishes the task, its count and a new generation under lock; the caller and
 * every woken helper then claim indices from the atomic next counter until it passes the count.
 * The Close guard shuts each run and waits for busy to fall to zero before clearing the task
 * pointer. The destructor ends the job thread first, dropping queued jobs, and only then tells the
 * helpers to quit and joins them.
 */
#include "PaintWorkers.h"

#include <algorithm>

namespace cmp
{
std::shared_ptr<PaintWorkers> PaintWorkers::shared()
{
    static std::mutex sharedLock;
    // Only a weak pointer is held here, so the set ends with the last plot holding it, and the
    // next call makes a new one.
    static std::weak_ptr<PaintWorkers> current;
    const std::lock_guard<std::mutex> guard (sharedLock);
    if (auto workers = current.lock())
        return workers;
    // More helpers than processors would only take turns with the caller.
    const auto processors = (int) std::thread::hardware_concurrency();
    // Up to three helpers: 8 processors give 3, 2 give 1, and 1 processor gives 0, so every run
    // then takes the inline path.
    auto workers = std::make_shared<PaintWorkers> (std::clamp (processors - 1, 0, 3));
    current = workers;
    return workers;
}

PaintWorkers::PaintWorkers (int numHelpers)
{
    for (int i = 0; i < numHelpers; ++i)
        helpers.emplace_back ([this] { helperLoop(); });
}

PaintWorkers::~PaintWorkers()
{
    {
        const std::lock_guard<std::mutex> guard (jobLock);
        jobsEnd = true;
        jobs.clear();
    }
    jobPosted.notify_all();
    if (background.joinable())
        background.join();

    {
        const std::lock_guard<std::mutex> guard (lock);
        quit = true;
    }
    wake.notify_all();
    for (auto& helper : helpers)
        helper.join();
}

void PaintWorkers::run (size_t numTasks, const std::function<void (size_t)>& work)
{
    // A second run on another thread does not wait for the helpers: it fails the try-lock and runs
    // its tasks inline.
    std::unique_lock<std::mutex> owner (runLock, std::try_to_lock);
    if (helpers.empty() || numTasks < 2 || ! owner.owns_lock())
    {
        for (size_t i = 0; i < numTasks; ++i)
            work (i);
        return;
    }

    {
        const std::lock_guard<std::mutex> guard (lock);
        task = &work;
        count = numTasks;
        next.store (0);
        // A new generation lets a helper tell this run from one it already joined.
        ++generation;
        open = true;
    }
    wake.notify_all();

    // Closed however the caller leaves (a task that throws included): once closed, no helper
    // takes this run up, and one that did is waited for, so none calls work after it is gone.
    struct Close
    {
        PaintWorkers& workers;
        ~Close()
        {
            std::unique_lock<std::mutex> guard (workers.lock);
            workers.open = false;
            // Setting next to count makes every later fetch_add land past the end, so a helper
            // stops after the piece it holds.
            workers.next.store (workers.count);
            workers.finished.wait (guard, [this] { return workers.busy == 0; });
            workers.task = nullptr;
        }
    } close { *this };

    for (auto i = next.fetch_add (1); i < numTasks; i = next.fetch_add (1))
        work (i);
}

void PaintWorkers::post (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> guard (jobLock);
        jobs.push_back (std::move (job));
        if (! background.joinable())
            background = std::thread ([this] { backgroundLoop(); });
    }
    jobPosted.notify_one();
}

void PaintWorkers::backgroundLoop()
{
    std::unique_lock<std::mutex> guard (jobLock);
    for (;;)
    {
        jobPosted.wait (guard, [this] { return jobsEnd || ! jobs.empty(); });
        if (jobsEnd)
            return;
        auto job = std::move (jobs.front());
        jobs.pop_front();
        guard.unlock();
        job();
        job = nullptr; // what it holds goes here, not under the lock
        guard.lock();
    }
}

void PaintWorkers::helperLoop()
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        wake.wait (guard, [&] { return quit || (open && generation != seen); });
        if (quit)
            return;
        // Recording the generation makes a helper join each run at most once, even if it wakes
        // again while the run stays open.
        seen = generation;
        ++busy;
        const auto* work = task;
        const auto numTasks = count;
        guard.unlock();

        for (auto i = next.fetch_add (1); i < numTasks; i = next.fetch_add (1))
            (*work) (i);

        guard.lock();
        if (--busy == 0)
            finished.notify_all();
    }
}
} // namespace cmp
