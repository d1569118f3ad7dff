#pragma once

#include "CurveLibrary.h"
#include "DeconvolutionResult.h"
#include "HarmonicCurves.h"
#include "NoiseFloor.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

/** What the frequency plot draws of one result while smoothing is on: every order's curve
    smoothed, and the unsmoothed levels at k x 1 kHz, which the THD markers and the THD box
    keep reading so that the THD never depends on the display setting.
*/
struct SmoothedCurves
{
    HarmonicCurves curves;
    std::array<float, 7> levelsAt1kHz {};
    NoiseFloor noiseFloor; // smoothed like the curves
};

/** Prepares the smoothed curves of results on a worker thread of its own ("CurveSmoother"):
    the magnitudes in dB and the smoothing, one pass over the bins per order, never on the
    message thread. Results are shared read-only, so the worker reads them without a copy.
    Every operation belongs to the message thread; onPrepared runs there whenever curves
    that find() missed have arrived, and never after the smoother is gone.
*/
class CurveSmoother final
{
public:
    explicit CurveSmoother (std::function<void()> onPrepared);
    ~CurveSmoother();

    /** The curves of result smoothed to 1/fraction octave, or null while they are prepared:
        a miss queues the result once.
    */
    [[nodiscard]] const SmoothedCurves* find (const std::shared_ptr<const DeconvolutionResult>& result, int fraction);

    /** True when the measurement's and every library curve's smoothed curves are at hand;
        queues the missing ones and forgets those of results no longer shown.
    */
    [[nodiscard]] bool prepareAll (const std::shared_ptr<const DeconvolutionResult>& result,
                                   const std::vector<VisibleCurve>& curves, int fraction);

    /** Forgets the curves of every result not in shown and drops their queued work. */
    void keepOnly (const std::vector<const DeconvolutionResult*>& shown);

    /** True while some result that find() missed has not arrived yet. */
    [[nodiscard]] bool isPreparing() const;

    /** The preparation itself, as the worker runs it. */
    [[nodiscard]] static SmoothedCurves prepare (const DeconvolutionResult& result, int fraction);

private:
    class Worker;

    struct Entry
    {
        std::weak_ptr<const DeconvolutionResult> owner; // catches a freed result whose address a newer one took
        int fraction = 0;
        std::shared_ptr<const SmoothedCurves> curves; // null while queued
    };

    void received (const DeconvolutionResult* key, const std::weak_ptr<const DeconvolutionResult>& owner, int fraction,
                   std::shared_ptr<const SmoothedCurves> curves);

    std::function<void()> onPrepared;
    std::map<const DeconvolutionResult*, Entry> entries;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<Worker> worker; // started by the first find() that misses

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveSmoother)
};
