#pragma once

#include "ConvolutionEngine.h"

#include <juce_core/juce_core.h>

namespace kalvor
{
/** One analysed result as kalvor prints it: latencySamples, linearPeakIndex, hFullSamples,
    hFullPeakIndex, windows, levelsDb (L[1..6] read as the frequency plot reads them) and
    thdPercent (at 1 kHz).
*/
juce::var describeResult (const DeconvolutionResult& result, int latencySamples);
} // namespace kalvor
