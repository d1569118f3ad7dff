/*
 * Prepares the smoothed harmonic curves and noise floor of results on a worker thread and caches
 * them per result on the message thread. find() looks up an entry keyed by the result's address; a
 * miss resets the entry, starts the worker if there is none and queues a job. The worker takes
 * jobs in queue order, computes prepare() outside the lock and posts the outcome through
 * MessageManager::callAsync to received(). received() stores it only if the entry still asks for
 * that result and fraction. The shared alive flag, cleared before the worker is destroyed, makes
 * callbacks that are already posted do nothing.
 */
#include "CurveSmoother.h"
#include "Smoothing.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <mutex>

class CurveSmoother::Worker final : public juce::Thread
{
public:
    explicit Worker (CurveSmoother& s)
        : juce::Thread ("CurveSmoother")
        , smoother (s)
        , alive (s.alive)
    {
        // The thread runs from construction, so add() can be called at once.
        startThread();
    }

    ~Worker() override { stopThread (10000); }

    void add (const std::shared_ptr<const DeconvolutionResult>& result, int fraction)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The raw address is the key that entries use, and the weak pointer lets a queued job
            // leave the result free to be released.
            jobs.push_back ({ result.get(), result, fraction });
        }
        notify();
    }

    void dropAllBut (const std::vector<const DeconvolutionResult*>& shown)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Only queued jobs go; a job that run() has already taken still finishes, and received()
        // discards its outcome.
        jobs.erase (std::remove_if (jobs.begin(), jobs.end(),
                                    [&] (const Job& j)
                                    { return std::find (shown.begin(), shown.end(), j.key) == shown.end(); }),
                    jobs.end());
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            // A default Job has a null key, which is how an empty queue is recognised below.
            Job job;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (! jobs.empty())
                {
                    job = std::move (jobs.front());
                    jobs.pop_front();
                }
            }

            if (job.key == nullptr)
            {
                // Blocks until add() calls notify().
                wait (-1);
                continue;
            }

            // Locking keeps the result alive while prepare() reads it.
            const auto result = job.owner.lock();
            if (result == nullptr)
                continue; // no longer shown by anyone

            // Runs without the mutex held, so the message thread can queue or drop jobs meanwhile.
            auto curves = std::make_shared<const SmoothedCurves> (prepare (*result, job.fraction));
            auto* target = &smoother;
            juce::MessageManager::callAsync (
                [target, token = alive, key = job.key, owner = job.owner, fraction = job.fraction,
                 curves = std::move (curves)]() mutable
                {
                    // The token is read on the message thread, so a smoother destroyed after the
                    // post is never touched.
                    if (token->load())
                        target->received (key, owner, fraction, std::move (curves));
                });
        }
    }

private:
    struct Job
    {
        const DeconvolutionResult* key = nullptr;
        std::weak_ptr<const DeconvolutionResult> owner;
        int fraction = 0;
    };

    CurveSmoother& smoother;
    std::shared_ptr<std::atomic<bool>> alive;
    std::mutex mutex;
    std::deque<Job> jobs;
};

//==============================================================================
CurveSmoother::CurveSmoother (std::function<void()> callback)
    : onPrepared (std::move (callback))
{
}

CurveSmoother::~CurveSmoother()
{
    // The flag is cleared before the worker is reset, so callbacks posted while the thread is
    // stopping are ignored.
    alive->store (false);
    worker.reset();
}

SmoothedCurves CurveSmoother::prepare (const DeconvolutionResult& result, int fraction)
{
    SmoothedCurves prepared;
    // Orders up to 6; the 1 kHz levels are taken from the raw curves before smoothing.
    const auto raw = HarmonicCurves::compute (result, 6);
    prepared.levelsAt1kHz = harmonicLevels (raw, 6);
    prepared.curves = Smoothing::smoothCurves (raw, fraction);
    prepared.noiseFloor = NoiseFloor::compute (result);
    prepared.noiseFloor.magnitudesDb =
        Smoothing::smoothLevelsDb (prepared.noiseFloor.frequencies, prepared.noiseFloor.magnitudesDb, fraction);
    return prepared;
}

const SmoothedCurves* CurveSmoother::find (const std::shared_ptr<const DeconvolutionResult>& result, int fraction)
{
    if (result == nullptr)
        return nullptr;

    // operator[] inserts a default entry for an unknown address; its empty owner fails the check
    // below, so the result is queued.
    auto& entry = entries[result.get()];
    if (entry.owner.lock() == result && entry.fraction == fraction)
        return entry.curves.get(); // null while it is being prepared

    // A changed fraction also lands here. The old curves are dropped, and further calls with the
    // same arguments return null without queuing again.
    entry = { result, fraction, nullptr };
    if (worker == nullptr)
        worker = std::make_unique<Worker> (*this); // plots that never smooth start no thread
    worker->add (result, fraction);
    return nullptr;
}

bool CurveSmoother::prepareAll (const std::shared_ptr<const DeconvolutionResult>& result,
                                const std::vector<VisibleCurve>& curves, int fraction)
{
    std::vector<const DeconvolutionResult*> shown { result.get() };
    for (const auto& curve : curves)
        shown.push_back (curve.result.get());
    keepOnly (shown);

    // Every result is looked up, so that all the missing ones are queued at once.
    bool ready = result == nullptr || find (result, fraction) != nullptr;
    for (const auto& curve : curves)
        ready = (curve.result == nullptr || find (curve.result, fraction) != nullptr) && ready;
    return ready;
}

void CurveSmoother::keepOnly (const std::vector<const DeconvolutionResult*>& shown)
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (std::find (shown.begin(), shown.end(), it->first) == shown.end())
            it = entries.erase (it);
        else
            ++it;
    }
    // The worker exists only after the first miss.
    if (worker != nullptr)
        worker->dropAllBut (shown);
}

bool CurveSmoother::isPreparing() const
{
    // Every entry gets null curves when find() queues it, so a null means its job has not come
    // back.
    return std::any_of (entries.begin(), entries.end(), [] (const auto& e) { return e.second.curves == nullptr; });
}

void CurveSmoother::received (const DeconvolutionResult* key, const std::weak_ptr<const DeconvolutionResult>& owner,
                              int fraction, std::shared_ptr<const SmoothedCurves> curves)
{
    const auto it = entries.find (key);
    const auto result = owner.lock();
    if (it == entries.end() || result == nullptr || it->second.owner.lock() != result
        || it->second.fraction != fraction)
        return; // asked for something else meanwhile

    it->second.curves = std::move (curves);
    // Runs after the curves are stored, so a callback that calls find() gets them.
    if (onPrepared)
        onPrepared();
}
