#include "ResultJson.h"

#include "HarmonicCurves.h"

namespace kalvor
{
juce::var describeResult (const DeconvolutionResult& r, int latencySamples)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("latencySamples", latencySamples);
    o->setProperty ("linearPeakIndex", r.linearPeakIndex);
    o->setProperty ("hFullSamples", (int) r.hFull.size());

    int peakIndex = -1;
    float largest = -1.0f;
    for (size_t i = 0; i < r.hFull.size(); ++i)
        if (std::abs (r.hFull[i]) > largest)
        {
            largest = std::abs (r.hFull[i]);
            peakIndex = (int) i;
        }
    o->setProperty ("hFullPeakIndex", peakIndex);

    juce::Array<juce::var> windows;
    for (const auto& w : r.windows)
        windows.add (juce::Array<juce::var> { w.left, w.center, w.right });
    o->setProperty ("windows", windows);

    const auto levels = harmonicLevels (HarmonicCurves::compute (r, 6), 6, 1000.0);
    juce::Array<juce::var> levelsDb;
    for (int k = 1; k <= 6; ++k)
        levelsDb.add ((double) levels[(size_t) k]);
    o->setProperty ("levelsDb", levelsDb);
    o->setProperty ("thdPercent", thdPercent (levels));
    return juce::var (o);
}
} // namespace kalvor
