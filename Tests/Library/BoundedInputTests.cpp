#include "CurveExport.h"
#include "CurveTestUtils.h"
#include "DistortionTable.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
juce::MemoryBlock curveWith (const std::function<void (juce::ValueTree& root, juce::ValueTree& sweep)>& change)
{
    auto tree = CurveFile::toValueTree (testutils::smallResult());
    auto sweep = tree.getChildWithName ("SweepParameters");
    change (tree, sweep);
    return testutils::curveBytesFor (tree);
}

// The result of an independent writer: a band of 1e-150 ... 1e150 Hz at 1e300 Hz.
DeconvolutionResult hugeBand()
{
    auto r = testutils::smallResult();
    r.sampleRateHz = 1e300;
    r.parameters.sampleRate = 1e300;
    r.parameters.startFrequencyHz = 1e-150;
    r.parameters.endFrequencyHz = 1e150;
    return r;
}
} // namespace

TEST (BoundedCurves, RatesAndBandsBeyondWhatTheProgramPlaysAreUnreadable)
{
    struct Case
    {
        const char* label;
        std::function<void (juce::ValueTree&, juce::ValueTree&)> change;
        juce::String reason; // empty: the curve loads
    };
    const auto set = [] (const char* key, double value, bool inSweep)
    {
        return [=] (juce::ValueTree& root, juce::ValueTree& sweep)
        { (inSweep ? sweep : root).setProperty (key, value, nullptr); };
    };

    const Case cases[] = {
        { "sampleRateHz 1e300", set ("sampleRateHz", 1e300, false),
          "sampleRateHz 1e+300 is outside 8000 to 768000 Hz" },
        { "sampleRateHz 4000", set ("sampleRateHz", 4000.0, false), "sampleRateHz 4000 is outside 8000 to 768000 Hz" },
        { "sampleRateHz 8000", set ("sampleRateHz", 8000.0, false), {} },
        { "sampleRateHz 768000", set ("sampleRateHz", 768000.0, false), {} },
        { "the sweep's rate 1e300", set ("sampleRate", 1e300, true),
          "the sweep's sampleRate 1e+300 is outside 8000 to 768000 Hz" },
        { "a band of 1e-150 to 1e150 Hz",
          [] (juce::ValueTree&, juce::ValueTree& sweep)
          {
              sweep.setProperty ("startFrequencyHz", 1e-150, nullptr);
              sweep.setProperty ("endFrequencyHz", 1e150, nullptr);
          },
          "the sweep's band 1e-150 to 1e+150 Hz lies outside 0 to 384000 Hz" },
        { "a negative start", set ("startFrequencyHz", -1.0, true),
          "the sweep's band -1 to 20000 Hz lies outside 0 to 384000 Hz" },
        { "an end that is not a number", set ("endFrequencyHz", std::nan (""), true), "lies outside 0 to 384000 Hz" },
        { "a start of 0 (the export falls back to 20 Hz)", set ("startFrequencyHz", 0.0, true), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto bytes = curveWith (c.change);
        juce::String problem;
        const auto result = CurveFile::decode (bytes.getData(), bytes.getSize(), &problem);
        if (c.reason.isEmpty())
        {
            EXPECT_NE (result, nullptr) << problem;
        }
        else
        {
            EXPECT_EQ (result, nullptr);
            EXPECT_TRUE (problem.contains (c.reason)) << problem;
        }
    }
}

TEST (BoundedCurves, WhatCannotBeReadBackIsNotWritten)
{
    testutils::TempFolder tmp;
    EXPECT_TRUE (hugeBand().saveToFile (tmp.child ("huge.orvcurve")).failed());
    EXPECT_FALSE (tmp.child ("huge.orvcurve").exists());
}

TEST (BoundedCurves, TheExportGridStaysBetween1HzAndNyquistWithinItsRowCap)
{
    const auto huge = hugeBand();
    const auto grid = FrequencyGrid::logarithmic (huge);
    ASSERT_FALSE (grid.empty());
    EXPECT_LE (grid.size(), (size_t) FrequencyGrid::maximumRows);
    EXPECT_EQ (grid.front(), 1.0);

    // 1 Hz to 384 kHz, the widest band a readable curve has: 48 rows per octave, all of them.
    auto widest = testutils::smallResult();
    widest.sampleRateHz = 768000.0;
    widest.parameters.startFrequencyHz = 0.001;
    widest.parameters.endFrequencyHz = 384000.0;
    const auto full = FrequencyGrid::logarithmic (widest);
    EXPECT_EQ (full.size(), (size_t) std::floor (std::log2 (384000.0) * 48.0) + 1);
    EXPECT_EQ (full.front(), 1.0);

    // The table built on the grid stays as small (plus its own row at 1 kHz).
    EXPECT_LE (DistortionTable::compute (huge).rows.size(), (size_t) FrequencyGrid::maximumRows + 1);
    testutils::TempFolder tmp;
    EXPECT_TRUE (huge.writeCsv (tmp.child ("huge.csv")).wasOk());
    EXPECT_LE (juce::StringArray::fromLines (tmp.child ("huge.csv").loadFileAsString()).size(), FrequencyGrid::maximumRows + 2);
}
