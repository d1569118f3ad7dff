#pragma once

#include "DeconvolutionResult.h"

#include <juce_core/juce_core.h>

namespace kalvor
{
/** One analysed result as the tool prints it: latencySamples (the latency in force when it
    was recorded), linearPeakIndex, hFullSamples, hFullPeakIndex (first index of the largest
    |sample|, -1 when hFull is empty), windows (7 [left, center, right] triples), levelsDb
    (L1..L6 read at k × 1 kHz as the frequency plot reads them, -200 where absent) and
    thdPercent.
*/
juce::var describeResult (const DeconvolutionResult& result, int latencySamples);

/** Adds "levelsDb" (h1..h6 at k x 1 kHz, -200 where absent) and "thdPercent" to a JSON object. */
void addLevels (juce::DynamicObject& object, const DeconvolutionResult& result);
} // namespace kalvor
