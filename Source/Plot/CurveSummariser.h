#pragma once

#include "DeconvolutionResult.h"
#include "HarmonicCurves.h"
#include "MinMaxPyramid.h"
#include "NoiseFloor.h"
#include "Plot.h"
#include "ResultSummary.h"
#include "VisibleCurve.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** What the frequency plot draws of one result while smoothing is on: every order's curve
    smoothed, with the min/max pyramids the plots draw it by, and the unsmoothed levels at
    k x 1 kHz, which the THD markers and the THD box keep reading so that the THD never
    depends on the display setting.
*/
struct SmoothedCurves
{
    HarmonicCurves curves;
    std::array<MinMaxPyramid, 7> magnitudeSummaries; // of curves.magnitudesDb
    std::array<float, 7> levelsAt1kHz {};
    NoiseFloor noiseFloor; // smoothed like the curves
};

/** A setData that waits for what the summariser prepares. */
struct PlotRequest
{
    std::shared_ptr<const DeconvolutionResult> result;
    std::vector<VisibleCurve> curves;
    int maxOrder = 6;
    int autoScale = 0;
    bool laidAhead = false; // its lines were laid ahead once: the plot lays no more of them ahead
};

/** Prepares, on a worker thread of its own ("CurveSummariser"), everything the plots draw
    whose cost depends on the number of points, so that the message thread never makes a
    pass over them: library curves listed before they were read (read, validated and
    summarised there), the summary of a result that came without one (results read from
    files), the dB line of its hFull, and its smoothed curves. What is prepared
    is kept per result while the result stays shown (made once) and forgotten when it is
    no longer shown. Results are shared read-only, so the worker reads them without a copy.

    Every operation belongs to the message thread. Listeners hear there whenever something a
    prepareAll missed has arrived, never after the summariser is gone. The plots of one
    panel share one summariser, so that what two plots draw is prepared once.
*/
class CurveSummariser final
{
public:
    /** What a plot needs of every result it shows. */
    enum class Kind
    {
        summary,
        decibels,
        smoothed
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Something a prepareAll missed has arrived; asking again may find all of it. */
        virtual void curvesPrepared() = 0;
    };

    CurveSummariser();
    ~CurveSummariser();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** True when kind (smoothed to 1/fraction octave) of result and of every library curve
        is at hand. Queues the missing ones (each once) and forgets what was prepared for
        results no longer shown. Results that draw nothing (null, no sample rate, or no hFull
        for the dB line) need nothing.
    */
    [[nodiscard]] bool prepareAll (const std::shared_ptr<const DeconvolutionResult>& result,
                                   const std::vector<VisibleCurve>& curves, Kind kind, int fraction = 0);

    /** The result's own summary when it describes it, else the one made here; null while it
        is made.
    */
    [[nodiscard]] std::shared_ptr<const ResultSummary>
        findSummary (const std::shared_ptr<const DeconvolutionResult>& result) const;
    /** 20 log10 |h| of hFull over milliseconds (TimePlot::decibelValues), with its summary;
        null while it is made.
    */
    [[nodiscard]] cmp::LinePointer findDecibelLine (const std::shared_ptr<const DeconvolutionResult>& result) const;
    /** The curves smoothed to 1/fraction octave; null while they are made. */
    [[nodiscard]] std::shared_ptr<const SmoothedCurves>
        findSmoothed (const std::shared_ptr<const DeconvolutionResult>& result, int fraction) const;

    /** Forgets what was prepared for every result not in shown and drops its queued work. */
    void keepOnly (const std::vector<const DeconvolutionResult*>& shown);

    /** What became of reading a curve that came as a file without a result. */
    struct ReadOutcome
    {
        bool done = false;
        std::shared_ptr<const DeconvolutionResult> result; // null when done: unreadable
    };

    /** The curve's result once its file has been read (and the result summarised) on the
        worker, in the version the curve names; queues that reading when it is not done or
        queued yet.
    */
    [[nodiscard]] ReadOutcome read (const VisibleCurve& curve);

    /** Forgets what was read of every file that no curve in curves needs reading, and drops
        the queued reading of those files.
    */
    void keepReadsOf (const std::vector<VisibleCurve>& curves);

    /** True while some queued reading has not arrived yet. */
    [[nodiscard]] bool isReading() const { return readsPending > 0; }

    /** True while some queued work, reading included, has not arrived yet. */
    [[nodiscard]] bool isPreparing() const;

    /** Runs on the worker before each piece of work: tests hold the worker there to show that
        nothing on the message thread waits for it.
    */
    void setWorkHookForTesting (std::function<void()> hook);

    /** The smoothing itself, as the worker runs it: from the summary's magnitudes and exact
        levels when the result has one, else from its spectra.
    */
    [[nodiscard]] static SmoothedCurves prepareSmoothed (const DeconvolutionResult& result, int fraction,
                                                         const ResultSummary* summary = nullptr);

private:
    class Worker;

    struct Entry
    {
        std::weak_ptr<const DeconvolutionResult> owner; // catches a freed result whose address a newer one took
        std::shared_ptr<const ResultSummary> summary;
        bool summaryQueued = false;
        cmp::LinePointer decibels;
        bool decibelsQueued = false;
        int fraction = 0;
        std::shared_ptr<const SmoothedCurves> smoothed;
        bool smoothedQueued = false;
    };

    /** Whether kind of result is at hand; queues it when it is not. */
    bool prepare (const std::shared_ptr<const DeconvolutionResult>& result, Kind kind, int fraction);
    [[nodiscard]] const Entry* entryOf (const std::shared_ptr<const DeconvolutionResult>& result) const;

    /** What the worker posts back: one of the three, for key as owner held it. */
    struct Prepared
    {
        Kind kind = Kind::summary;
        int fraction = 0;
        std::shared_ptr<const ResultSummary> summary;
        cmp::LinePointer decibels;
        std::shared_ptr<const SmoothedCurves> smoothed;
    };
    void received (const DeconvolutionResult* key, const std::weak_ptr<const DeconvolutionResult>& owner,
                   Prepared prepared);

    struct ReadEntry
    {
        FileVersion version;
        bool done = false;
        std::shared_ptr<const DeconvolutionResult> result;
    };
    void readReceived (const juce::String& path, const FileVersion& version,
                       std::shared_ptr<const DeconvolutionResult> result);
    void notifyListeners();
    Worker& getWorker();

    std::map<const DeconvolutionResult*, Entry> entries;
    std::map<juce::String, ReadEntry> reads; // by full path
    int readsPending = 0; // entries of reads not done
    std::vector<Listener*> listeners;
    std::function<void()> workHook;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<Worker> worker; // started by the first work queued

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveSummariser)
};

/** A plot's setData held until the summariser has what it draws. A refit asked for by a
    held request that was never drawn carries over to the request that replaces it.
*/
class HeldPlotRequest final
{
public:
    /** True when what request draws is at hand (nothing is held then); else request is held. */
    bool readyOrHold (CurveSummariser& summariser, PlotRequest request, CurveSummariser::Kind kind, int fraction = 0);

    /** Holds request while the plot lays its lines ahead. */
    void hold (PlotRequest request);

    /** The held request, no longer held; null when there is none. */
    [[nodiscard]] std::unique_ptr<PlotRequest> release() { return std::move (held); }
    [[nodiscard]] bool isHolding() const { return held != nullptr; }

private:
    std::unique_ptr<PlotRequest> held;
};
