/*
 * Runs three kinds of work per result (a summary, a decibel line of the impulse response, smoothed
 * curves) and the reading of curve files, all on one worker thread that starts on first need, and
 * caches what comes back on the message thread. prepare() keeps a per-kind queued flag in the
 * result's entry, so each piece is queued once, and returns true when nothing is left to wait for;
 * prepareAll() first forgets the results that are no longer shown. The worker takes jobs in queue
 * order and posts each outcome through callAsync to received() or readReceived(). These store it
 * only if the entry still matches (owner, fraction or file version), then notify the listeners.
 * The alive token, cleared before the worker is destroyed, stops callbacks posted after that.
 */
#include "CurveSummariser.h"
#include "Smoothing.h"
#include "TimePlot.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <mutex>
#include <set>

namespace
{
bool drawsAnything (const DeconvolutionResult* result, CurveSummariser::Kind kind)
{
    // The negated comparison also rejects a NaN sample rate. prepare() reports such results as
    // ready without making an entry.
    if (result == nullptr || ! (result->sampleRateHz > 0.0))
        return false;
    return kind != CurveSummariser::Kind::decibels || ! result->hFull.empty();
}
} // namespace

class CurveSummariser::Worker final : public juce::Thread
{
public:
    explicit Worker (CurveSummariser& s)
        : juce::Thread ("CurveSummariser")
        , summariser (s)
        , alive (s.alive)
    {
        startThread();
    }

    // Without a time-out: a worker stopped by force would leave the job queue's lock held;
    // the summary it is making ends within milliseconds, a curve file it is reading once read
    // (about 0.15 s for the largest sweep design).
    ~Worker() override { stopThread (-1); }

    void add (const std::shared_ptr<const DeconvolutionResult>& result, Kind kind, int fraction,
              std::shared_ptr<const ResultSummary> summary)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            Job job;
            job.key = result.get();
            job.owner = result;
            job.kind = kind;
            job.fraction = fraction;
            job.summary = std::move (summary);
            // The job's file stays default, so isRead() is false for it.
            jobs.push_back (std::move (job));
        }
        // Wakes run() from its wait.
        notify();
    }

    void addRead (const juce::File& file, const FileVersion& version)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            Job job;
            job.file = file;
            job.version = version;
            jobs.push_back (std::move (job));
        }
        notify();
    }

    void setHook (std::function<void()> newHook)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        hook = std::move (newHook);
    }

    void dropAllBut (const std::vector<const DeconvolutionResult*>& shown)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        jobs.erase (std::remove_if (jobs.begin(), jobs.end(),
                                    [&] (const Job& j) {
                                        // Read jobs are keyed by file, not result, and are left to
                                        // dropReadsBut().
                                        return ! j.isRead()
                                               && std::find (shown.begin(), shown.end(), j.key) == shown.end();
                                    }),
                    jobs.end());
    }

    /** Drops the queued reading of every file for which keep is false. */
    void dropReadsBut (const std::function<bool (const juce::String& path)>& keep)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        jobs.erase (std::remove_if (jobs.begin(), jobs.end(),
                                    [&] (const Job& j) { return j.isRead() && ! keep (j.file.getFullPathName()); }),
                    jobs.end());
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            Job job;
            bool found = false;
            // The hook is copied under the lock, so setHook() from the message thread cannot
            // change it while it runs.
            std::function<void()> hookNow;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                if (! jobs.empty())
                {
                    job = std::move (jobs.front());
                    jobs.pop_front();
                    found = true;
                }
                hookNow = hook;
            }

            if (! found)
            {
                // Blocks until add() or addRead() calls notify().
                wait (-1);
                continue;
            }

            if (job.isRead())
            {
                // The hook runs before every file read, and before every result job whose result
                // still exists.
                if (hookNow)
                    hookNow();
                readCurve (job);
                continue;
            }

            // Locking keeps the result alive for the computation below.
            const auto result = job.owner.lock();
            if (result == nullptr)
                continue; // no longer shown by anyone
            if (hookNow)
                hookNow();

            Prepared prepared;
            prepared.kind = job.kind;
            prepared.fraction = job.fraction;
            switch (job.kind)
            {
                case Kind::summary:
                    prepared.summary = ResultSummary::make (*result);
                    break;
                case Kind::decibels:
                    // Uniform x from 0 in steps of 1000 / sampleRateHz, milliseconds per sample:
                    // at 48000 Hz each point is about 0.0208 ms after the one before.
                    prepared.decibels = cmp::LineData::makeUniform (0.0f, (float) (1000.0 / result->sampleRateHz),
                                                                    TimePlot::decibelValues (result->hFull));
                    break;
                case Kind::smoothed:
                    prepared.smoothed =
                        std::make_shared<const SmoothedCurves> (prepareSmoothed (*result, job.fraction));
                    break;
            }

            auto* target = &summariser;
            // Posting happens outside the lock; received() sorts out whether the outcome is still
            // wanted.
            juce::MessageManager::callAsync (
                [target, token = alive, key = job.key, owner = job.owner, prepared = std::move (prepared)]() mutable
                {
                    if (token->load())
                        target->received (key, owner, std::move (prepared));
                });
        }
        // Runs on the worker thread itself, after the loop has ended.
        NoiseFloor::releaseThreadWork();
    }

private:
    struct Job
    {
        juce::File file; // set for the reading of a curve file, the rest for other work
        FileVersion version;
        const DeconvolutionResult* key = nullptr;
        std::weak_ptr<const DeconvolutionResult> owner;
        Kind kind = Kind::summary;
        int fraction = 0;
        std::shared_ptr<const ResultSummary> summary; // spares the smoothing the magnitudes in dB

        // A non-default file is what marks a read job; every other job leaves it empty.
        [[nodiscard]] bool isRead() const { return file != juce::File(); }
    };

    /** Reads, validates and summarises a curve file, then hands the result (null when the
        file could not be read) to the summariser.
    */
    void readCurve (const Job& job)
    {
        // Stays null when loading fails; readReceived() still marks the read done, with a null
        // result.
        std::shared_ptr<const DeconvolutionResult> read;
        if (auto loaded = DeconvolutionResult::loadFromFile (job.file))
        {
            // Made before it is shared: no plot asks the worker for it again.
            if (loaded->sampleRateHz > 0.0)
                loaded->summary = ResultSummary::make (*loaded);
            read = std::move (loaded);
        }

        auto* target = &summariser;
        juce::MessageManager::callAsync (
            [target, token = alive, path = job.file.getFullPathName(), version = job.version,
             read = std::move (read)]() mutable
            {
                if (token->load())
                    target->readReceived (path, version, std::move (read));
            });
    }

    CurveSummariser& summariser;
    std::shared_ptr<std::atomic<bool>> alive;
    std::mutex mutex;
    std::deque<Job> jobs;
    std::function<void()> hook;
};

//==============================================================================
CurveSummariser::CurveSummariser() = default;

CurveSummariser::~CurveSummariser()
{
    alive->store (false);
    // Stopping the worker waits for the job it is running; the cleared flag makes that job's
    // posted outcome do nothing.
    worker.reset();
}

void CurveSummariser::addListener (Listener* listener)
{
    // Adding a listener twice leaves one copy.
    if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back (listener);
}

void CurveSummariser::removeListener (Listener* listener)
{
    listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
}

void CurveSummariser::setWorkHookForTesting (std::function<void()> hook)
{
    workHook = std::move (hook);
    // A worker made later gets the hook in getWorker().
    if (worker != nullptr)
        worker->setHook (workHook);
}

SmoothedCurves CurveSummariser::prepareSmoothed (const DeconvolutionResult& result, int fraction,
                                                 const ResultSummary* summary)
{
    SmoothedCurves prepared;
    if (summary != nullptr)
    {
        // With a summary, its unsmoothed 1 kHz levels, curves and noise floor are reused instead
        // of being computed again from the result.
        prepared.levelsAt1kHz = summary->levels;
        prepared.curves = Smoothing::smoothCurves (summary->curves, fraction);
        prepared.noiseFloor = summary->noiseFloor;
    }
    else
    {
        const auto raw = HarmonicCurves::compute (result, 6);
        prepared.levelsAt1kHz = harmonicLevels (raw, 6);
        prepared.curves = Smoothing::smoothCurves (raw, fraction);
        prepared.noiseFloor = NoiseFloor::compute (result);
    }
    // Orders 1 to 6 get a min/max pyramid over their smoothed dB magnitudes; index 0 is left as it
    // is.
    for (size_t k = 1; k < 7; ++k)
    {
        const auto& mags = prepared.curves.magnitudesDb[k];
        prepared.magnitudeSummaries[k] = MinMaxPyramid (mags.data(), mags.size());
    }
    // Smooths the copy in prepared, after the noise floor has been taken from the summary or
    // computed.
    prepared.noiseFloor.magnitudesDb =
        Smoothing::smoothLevelsDb (prepared.noiseFloor.frequencies, prepared.noiseFloor.magnitudesDb, fraction);
    return prepared;
}

const CurveSummariser::Entry* CurveSummariser::entryOf (const std::shared_ptr<const DeconvolutionResult>& result) const
{
    const auto it = entries.find (result.get());
    // The owner check rejects an entry left by a freed result whose address a newer one reuses.
    return it != entries.end() && it->second.owner.lock() == result ? &it->second : nullptr;
}

std::shared_ptr<const ResultSummary>
    CurveSummariser::findSummary (const std::shared_ptr<const DeconvolutionResult>& result) const
{
    if (result == nullptr)
        return nullptr;
    // A summary attached to the result itself, as readCurve() does, wins when it still describes
    // the result.
    if (result->summary != nullptr && result->summary->describes (*result))
        return result->summary;
    const auto* entry = entryOf (result);
    return entry != nullptr ? entry->summary : nullptr;
}

cmp::LinePointer CurveSummariser::findDecibelLine (const std::shared_ptr<const DeconvolutionResult>& result) const
{
    const auto* entry = result != nullptr ? entryOf (result) : nullptr;
    return entry != nullptr ? entry->decibels : nullptr;
}

std::shared_ptr<const SmoothedCurves>
    CurveSummariser::findSmoothed (const std::shared_ptr<const DeconvolutionResult>& result, int fraction) const
{
    const auto* entry = result != nullptr ? entryOf (result) : nullptr;
    // An entry smoothed to another fraction counts as a miss.
    return entry != nullptr && entry->fraction == fraction ? entry->smoothed : nullptr;
}

bool CurveSummariser::prepare (const std::shared_ptr<const DeconvolutionResult>& result, Kind kind, int fraction)
{
    if (! drawsAnything (result.get(), kind))
        return true;
    // A known summary needs no entry at all.
    if (kind == Kind::summary && findSummary (result) != nullptr)
        return true;

    auto& entry = entries[result.get()];
    // A new address, or a reused one whose old result is gone, starts from a fresh Entry.
    if (entry.owner.lock() != result)
    {
        entry = Entry();
        entry.owner = result;
    }

    // Points at the flag of the kind asked for, so each kind is queued at most once per entry.
    bool* queued = nullptr;
    switch (kind)
    {
        case Kind::summary:
            queued = &entry.summaryQueued;
            break;
        case Kind::decibels:
            if (entry.decibels != nullptr)
                return true;
            queued = &entry.decibelsQueued;
            break;
        case Kind::smoothed:
            // For example, curves made at fraction 3 and then asked for at 6 are dropped and
            // queued again. When the job for 3 comes back, received() rejects it because the entry
            // now says 6.
            if (entry.fraction != fraction)
            {
                // Another fraction: what was made or queued for the old one no longer counts.
                entry.fraction = fraction;
                entry.smoothed = nullptr;
                entry.smoothedQueued = false;
            }
            if (entry.smoothed != nullptr)
                return true;
            queued = &entry.smoothedQueued;
            break;
    }

    if (! *queued)
    {
        *queued = true;
        getWorker().add (result, kind, fraction, kind == Kind::smoothed ? findSummary (result) : nullptr);
    }
    // Queued now or earlier, but not arrived: not ready yet.
    return false;
}

bool CurveSummariser::prepareAll (const std::shared_ptr<const DeconvolutionResult>& result,
                                  const std::vector<VisibleCurve>& curves, Kind kind, int fraction)
{
    std::vector<const DeconvolutionResult*> shown { result.get() };
    for (const auto& curve : curves)
        shown.push_back (curve.result.get());
    keepOnly (shown);

    // Every result is asked for, so that all the missing ones are queued at once.
    auto ready = prepare (result, kind, fraction);
    for (const auto& curve : curves)
        ready = prepare (curve.result, kind, fraction) && ready;
    return ready;
}

void CurveSummariser::keepOnly (const std::vector<const DeconvolutionResult*>& shown)
{
    for (auto it = entries.begin(); it != entries.end();)
    {
        if (std::find (shown.begin(), shown.end(), it->first) == shown.end())
            it = entries.erase (it);
        else
            ++it;
    }
    if (worker != nullptr)
        worker->dropAllBut (shown);
}

CurveSummariser::Worker& CurveSummariser::getWorker()
{
    if (worker == nullptr)
    {
        worker = std::make_unique<Worker> (*this); // plots that need nothing start no thread
        // A hook set before the worker existed is passed on here.
        worker->setHook (workHook);
    }
    return *worker;
}

CurveSummariser::ReadOutcome CurveSummariser::read (const VisibleCurve& curve)
{
    if (! curve.needsReading())
        return { true, curve.result };

    const auto path = curve.file.getFullPathName();
    auto found = reads.find (path);
    // An unknown path, or a known one in another version, is queued again.
    if (found == reads.end() || found->second.version != curve.version)
    {
        // Another version: what was read or queued of the old one no longer counts.
        if (found != reads.end() && ! found->second.done)
            --readsPending;
        found = reads.insert_or_assign (path, ReadEntry { curve.version, false, nullptr }).first;
        ++readsPending;
        getWorker().addRead (curve.file, curve.version);
    }
    // The result is null until the read is done, and stays null if loading failed.
    return { found->second.done, found->second.result };
}

void CurveSummariser::keepReadsOf (const std::vector<VisibleCurve>& curves)
{
    std::set<juce::String> needed;
    for (const auto& curve : curves)
        if (curve.needsReading())
            needed.insert (curve.file.getFullPathName());

    for (auto it = reads.begin(); it != reads.end();)
    {
        if (needed.count (it->first) > 0)
            ++it;
        else
        {
            // Only reads not yet done were counted in readsPending.
            readsPending -= it->second.done ? 0 : 1;
            it = reads.erase (it);
        }
    }
    if (worker != nullptr)
        worker->dropReadsBut ([&] (const juce::String& path) { return needed.count (path) > 0; });
}

void CurveSummariser::readReceived (const juce::String& path, const FileVersion& version,
                                    std::shared_ptr<const DeconvolutionResult> result)
{
    const auto it = reads.find (path);
    // The done check also ignores a second delivery for the same version.
    if (it == reads.end() || it->second.version != version || it->second.done)
        return; // no longer asked for, or asked for in another version

    it->second.done = true;
    it->second.result = std::move (result);
    --readsPending;
    notifyListeners();
}

bool CurveSummariser::isPreparing() const
{
    // Unfinished file reads count as preparing too.
    if (isReading())
        return true;
    return std::any_of (entries.begin(), entries.end(),
                        [] (const auto& e)
                        {
                            const auto& entry = e.second;
                            // A kind is waited for only when it was queued and has not arrived.
                            return (entry.summaryQueued && entry.summary == nullptr)
                                   || (entry.decibelsQueued && entry.decibels == nullptr)
                                   || (entry.smoothedQueued && entry.smoothed == nullptr);
                        });
}

void CurveSummariser::received (const DeconvolutionResult* key, const std::weak_ptr<const DeconvolutionResult>& owner,
                                Prepared prepared)
{
    const auto it = entries.find (key);
    const auto result = owner.lock();
    // The owner check also rejects an outcome for a freed result whose address a newer one took.
    if (it == entries.end() || result == nullptr || it->second.owner.lock() != result)
        return; // no longer shown

    auto& entry = it->second;
    switch (prepared.kind)
    {
        case Kind::summary:
            entry.summary = std::move (prepared.summary);
            break;
        case Kind::decibels:
            entry.decibels = std::move (prepared.decibels);
            break;
        case Kind::smoothed:
            // A fresh Entry, or a change of fraction, clears the flag, so smoothed curves for an
            // abandoned request are not stored.
            if (entry.fraction != prepared.fraction || ! entry.smoothedQueued)
                return; // asked for another fraction meanwhile
            entry.smoothed = std::move (prepared.smoothed);
            break;
    }
    notifyListeners();
}

void CurveSummariser::notifyListeners()
{
    // A listener may remove others (a plot that re-creates itself): only those still here hear.
    const auto toCall = listeners;
    for (auto* l : toCall)
        if (std::find (listeners.begin(), listeners.end(), l) != listeners.end())
            l->curvesPrepared();
}

bool HeldPlotRequest::readyOrHold (CurveSummariser& summariser, PlotRequest request, CurveSummariser::Kind kind,
                                   int fraction)
{
    if (summariser.prepareAll (request.result, request.curves, kind, fraction))
    {
        // Once everything is ready, a request still held is released.
        held.reset();
        return true;
    }
    hold (std::move (request));
    return false;
}

void HeldPlotRequest::hold (PlotRequest request)
{
    // The larger autoScale of the held and the new request is kept, so replacing a held request
    // does not lose its auto-scaling.
    if (held != nullptr)
        request.autoScale = std::max (request.autoScale, held->autoScale);
    held = std::make_unique<PlotRequest> (std::move (request));
}
