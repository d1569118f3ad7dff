#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cmp
{
/** Threads that share the independent pieces of a paint (reducing one line to its pixel
    columns, laying one group of lines) with the thread that paints, so that a view with
    many long lines is drawn in a fraction of the time one processor needs.

    run hands out the pieces one by one, and the thread that called it takes them too: a
    helper that starts late (the machine is busy) only leaves more of them to the caller,
    which never waits for a helper to begin, only for one to finish the piece it took. The
    result never depends on which thread ran a piece. One process keeps one set, shared by
    every plot (made with the first, ended with the last); a machine with one processor gets
    no helpers and runs every piece on the caller.
*/
class PaintWorkers final
{
public:
    /** The set shared by the plots alive; made on first use. */
    [[nodiscard]] static std::shared_ptr<PaintWorkers> shared();

    explicit PaintWorkers (int numHelpers);
    ~PaintWorkers();

    /** The threads a run uses, the caller's included. */
    [[nodiscard]] int getNumThreads() const { return (int) helpers.size() + 1; }

    /** Calls task (i) once for every i in [0, count), on this thread and the helpers, and
        returns when every call has returned. Tasks must not call run. Two runs at once on
        different threads are safe: the later one runs its tasks on its own thread.
    */
    void run (size_t count, const std::function<void (size_t)>& task);

    /** Runs job on a background thread of the set's own, apart from the helpers, one job at a
        time in the order posted: work a plot prepares ahead of a paint, while the message
        thread goes on. Jobs not begun when the set ends are dropped; the one running is
        waited for, so a job may use the set.
    */
    void post (std::function<void()> job);

private:
    void helperLoop();
    void backgroundLoop();

    std::mutex runLock; // held by the run that owns the helpers
    std::mutex lock;
    std::condition_variable wake, finished;
    const std::function<void (size_t)>* task = nullptr;
    size_t count = 0;
    std::atomic<size_t> next { 0 };
    uint64_t generation = 0;
    int busy = 0; // helpers inside the current run's tasks
    bool open = false, quit = false;
    std::vector<std::thread> helpers;

    std::mutex jobLock;
    std::condition_variable jobPosted;
    std::deque<std::function<void()>> jobs;
    bool jobsEnd = false;
    std::thread background; // started by the first job posted

    PaintWorkers (const PaintWorkers&) = delete;
    PaintWorkers& operator= (const PaintWorkers&) = delete;
};
} // namespace cmp
