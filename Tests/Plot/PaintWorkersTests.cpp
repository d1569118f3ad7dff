#include "PaintWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
/** Calls of each task, counted. */
struct Tally
{
    explicit Tally (size_t count)
        : calls (count)
    {
    }

    std::vector<std::atomic<int>> calls;

    [[nodiscard]] bool eachOnce() const
    {
        for (const auto& c : calls)
            if (c.load() != 1)
                return false;
        return true;
    }
};
} // namespace

TEST (PaintWorkers, EveryTaskRunsOnceWhateverTheHelpersAndCount)
{
    for (const auto helpers : { 0, 1, 3 })
        for (const size_t count : { 0, 1, 2, 7, 1000 })
        {
            SCOPED_TRACE (std::to_string (helpers) + " helpers, " + std::to_string (count) + " tasks");
            cmp::PaintWorkers workers (helpers);
            EXPECT_EQ (workers.getNumThreads(), helpers + 1);
            // Twice in a row: the second run must not see the first one's state.
            for (int round = 0; round < 2; ++round)
            {
                Tally tally (count);
                workers.run (count, [&] (size_t i) { tally.calls[i].fetch_add (1); });
                EXPECT_TRUE (tally.eachOnce());
            }
        }
}

TEST (PaintWorkers, AHelperTakesTasksBesideTheCaller)
{
    // Task 0 returns only once another task has begun on another thread: without a helper
    // the caller would run them one after another and task 0 would wait until its deadline.
    cmp::PaintWorkers workers (1);
    std::atomic<bool> otherBegan { false };
    std::atomic<bool> sawOther { false };
    std::set<std::thread::id> threads;
    std::mutex threadsLock;
    workers.run (2,
                 [&] (size_t i)
                 {
                     {
                         const std::lock_guard<std::mutex> guard (threadsLock);
                         threads.insert (std::this_thread::get_id());
                     }
                     if (i != 0)
                     {
                         otherBegan = true;
                         return;
                     }
                     const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
                     while (! otherBegan && std::chrono::steady_clock::now() < deadline)
                         std::this_thread::yield();
                     sawOther = otherBegan.load();
                 });
    EXPECT_TRUE (sawOther);
    EXPECT_EQ (threads.size(), 2u);
}

TEST (PaintWorkers, RunsFromTwoThreadsAtOnceEachRunEveryTaskOnce)
{
    cmp::PaintWorkers workers (1);
    constexpr size_t count = 5000;
    Tally first (count), second (count);
    std::thread other (
        [&]
        {
            for (int round = 0; round < 20; ++round)
                workers.run (count / 20,
                             [&] (size_t i) { first.calls[(size_t) round * (count / 20) + i].fetch_add (1); });
        });
    for (int round = 0; round < 20; ++round)
        workers.run (count / 20, [&] (size_t i) { second.calls[(size_t) round * (count / 20) + i].fetch_add (1); });
    other.join();
    EXPECT_TRUE (first.eachOnce());
    EXPECT_TRUE (second.eachOnce());
}

TEST (PaintWorkers, ATaskThatThrowsEndsTheRunAndLeavesTheWorkersUsable)
{
    cmp::PaintWorkers workers (1);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> calls { 0 };
    // Only the caller throws: an exception on a helper would end the program.
    EXPECT_THROW (workers.run (1000,
                               [&] (size_t)
                               {
                                   calls.fetch_add (1);
                                   if (std::this_thread::get_id() == caller)
                                       throw std::runtime_error ("a task");
                               }),
                  std::runtime_error);
    const auto callsWhenItReturned = calls.load();

    Tally tally (50);
    workers.run (50, [&] (size_t i) { tally.calls[i].fetch_add (1); });
    EXPECT_TRUE (tally.eachOnce());
    // No helper went on with the pieces of the run that threw once it had returned.
    EXPECT_EQ (calls.load(), callsWhenItReturned);
}

// Posted jobs run in the order posted, off the calling thread, and may share their work with
// the helpers. When the workers end, the job running is waited for.
TEST (PaintWorkers, PostedJobsRunInTurnAndTheRunningOneIsWaitedForAtTheEnd)
{
    std::vector<int> order;
    std::atomic<bool> running { false }, ending { false }, release { false }, finished { false };
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere { true };
    std::thread releaser;
    {
        cmp::PaintWorkers workers (1);
        Tally tally (100);
        for (int k = 0; k < 3; ++k)
            workers.post (
                [&, k]
                {
                    elsewhere = elsewhere && std::this_thread::get_id() != caller;
                    order.push_back (k);
                    if (k == 2)
                        workers.run (100, [&] (size_t i) { tally.calls[i].fetch_add (1); });
                });
        workers.post (
            [&]
            {
                running = true;
                while (! release.load())
                    std::this_thread::yield();
                // Still busy for a while after the workers began to end.
                const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds (20);
                while (std::chrono::steady_clock::now() < busyUntil)
                    std::this_thread::yield();
                finished = true;
            });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        while (! running.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE (running.load());
        EXPECT_EQ (order, (std::vector<int> { 0, 1, 2 }));
        EXPECT_TRUE (tally.eachOnce());
        EXPECT_TRUE (elsewhere.load());

        // The running job goes on once the workers have begun to end.
        releaser = std::thread (
            [&]
            {
                while (! ending.load())
                    std::this_thread::yield();
                release = true;
            });
        ending = true;
    }
    releaser.join();
    EXPECT_TRUE (finished.load()) << "the running job was not waited for";
}
