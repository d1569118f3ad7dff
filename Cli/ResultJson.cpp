/*
 * Turns a DeconvolutionResult into the JSON object the tool prints. describeResult finds hFull's
 * peak, copies seven extraction windows, and calls addLevels for the harmonic levels and the THD.
 */
#include "ResultJson.h"

#include "HarmonicCurves.h"

#include <cmath>

namespace kalvor
{
void addLevels (juce::DynamicObject& object, const DeconvolutionResult& result)
{
    // levels is indexed by harmonic order, so index 0 is skipped and levelsDb holds orders 1 to 6.
    const auto levels = harmonicLevels (HarmonicCurves::compute (result, 6), 6, 1000.0);

    juce::Array<juce::var> levelsDb;
    for (int k = 1; k <= 6; ++k)
        levelsDb.add ((double) levels[(size_t) k]);

    object.setProperty ("levelsDb", levelsDb);
    object.setProperty ("thdPercent", thdPercent (levels));
}

juce::var describeResult (const DeconvolutionResult& result, int latencySamples)
{
    // The strict > keeps the first index of the largest magnitude; because largest starts below
    // zero, -1 survives only when hFull is empty.
    int peakIndex = -1;
    float largest = -1.0f;
    for (size_t i = 0; i < result.hFull.size(); ++i)
        if (std::abs (result.hFull[i]) > largest)
        {
            largest = std::abs (result.hFull[i]);
            peakIndex = (int) i;
        }

    juce::Array<juce::var> windows;
    for (size_t k = 0; k < 7; ++k)
    {
        // Windows the result lacks are padded with a default ExtractionWindow.
        const auto w = k < result.windows.size() ? result.windows[k] : ExtractionWindow {};
        windows.add (juce::Array<juce::var> { w.left, w.center, w.right });
    }

    auto* o = new juce::DynamicObject();
    o->setProperty ("latencySamples", latencySamples);
    o->setProperty ("linearPeakIndex", result.linearPeakIndex);
    o->setProperty ("hFullSamples", (int) result.hFull.size());
    o->setProperty ("hFullPeakIndex", peakIndex);
    o->setProperty ("windows", windows);
    addLevels (*o, result);
    return juce::var (o);
}
} // namespace kalvor
