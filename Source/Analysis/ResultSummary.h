#pragma once

#include "DeconvolutionResult.h"
#include "HarmonicCurves.h"
#include "MinMaxPyramid.h"
#include "NoiseFloor.h"

#include <array>
#include <functional>
#include <memory>

/** What the plots read of one result, made where the result is made (the engine's worker)
    so that showing it costs the message thread nothing per point: the magnitude curves of
    orders 1..6 in dB, the levels at k × 1 kHz, the noise floor, and min/max pyramids of
    those curves and of hFull. Immutable once made; any thread may read it.
*/
class ResultSummary final
{
public:
    /** One pass over the result's spectra and hFull. Make it once the result's samples are
        final (after any gain): describes() tells a copy from the original, not a change in
        place.
    */
    [[nodiscard]] static std::shared_ptr<const ResultSummary> make (const DeconvolutionResult& result);

    /** Test hook: runs at the start of every make, on the thread that makes the summary, as a
        long summary would: tests hold it there to show that the message thread never waits
        for a summary. Empty removes it.
    */
    static void setMakeHookForTesting (std::function<void()> hook);

    /** True when this summary was made from exactly these buffers of this result. */
    [[nodiscard]] bool describes (const DeconvolutionResult& result) const;

    /** The points of HarmonicCurves::compute (result, 6): the same frequencies, magnitudes
        within 1e-4 dB (computed faster).
    */
    HarmonicCurves curves;
    std::array<MinMaxPyramid, 7> magnitudeSummaries;
    /** harmonicLevels (HarmonicCurves::compute (result, 6), 6) exactly: L[k] at k × 1 kHz,
        −200 where absent.
    */
    std::array<float, 7> levels {};
    MinMaxPyramid impulseSummary;
    /** NoiseFloor::compute (result). */
    NoiseFloor noiseFloor;

private:
    ResultSummary() = default;

    const float* impulseData = nullptr;
    size_t impulseSize = 0;
    std::array<const float*, 7> spectrumData {};
    std::array<size_t, 7> spectrumSize {};
};
