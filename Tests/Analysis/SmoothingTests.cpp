// Fractional-octave smoothing: the core's one-pass power mean must be the definition summed
// bin by bin, and smoothed curves keep their frequencies and the absence of a level.

#include "AnalysisTestUtils.h"
#include "Smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using analysistest::definition;
using analysistest::toDb;

//==============================================================================
TEST (Smoothing, OnePassPowerMeanIsTheDefinitionAtEveryTarget)
{
    // A loud low band beside one 150 dB quieter: sums that subtract would lose the quiet one.
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> spread (0.5, 2.0);
    std::vector<double> hz, power;
    for (int b = 0; b <= 4096; ++b)
    {
        hz.push_back (b * 48000.0 / 8192.0);
        power.push_back (spread (rng) * (b < 300 ? 1.0 : 1.0e-15));
    }

    std::vector<double> targets;
    for (double f = 3.0; f < 24000.0; f *= 1.013)
        targets.push_back (f);
    targets.push_back (24000.0);

    for (const auto fraction : Smoothing::fractions)
    {
        SCOPED_TRACE (fraction);
        const auto means = Smoothing::powerMeanAt (hz, power, targets, fraction);
        ASSERT_EQ (means.size(), targets.size());
        testutils::LargestError worst;
        for (size_t i = 0; i < targets.size(); ++i)
            worst.add (toDb (means[i]), toDb (definition (hz, power, targets[i], fraction)));
        EXPECT_EQ (worst.compared(), targets.size());
        EXPECT_LT (worst.get(), 1.0e-9) << "dB";
    }

    // Bins on their own frequencies: with no smoothing each keeps its power; a target at or
    // below 0 Hz reads nothing.
    const auto unsmoothed = Smoothing::powerMeanAt (hz, power, hz, 0);
    for (size_t b = 1; b < hz.size(); ++b)
        ASSERT_EQ (unsmoothed[b], power[b]) << b;
    EXPECT_EQ (Smoothing::powerMeanAt (hz, power, { -1.0, 0.0 }, 3), (std::vector<double> { 0.0, 0.0 }));
    EXPECT_TRUE (Smoothing::powerMeanAt ({}, {}, { 1000.0 }, 3) == std::vector<double> { 0.0 });
}

TEST (Smoothing, CurvesKeepTheirFrequenciesAndTheAbsenceOfALevel)
{
    HarmonicCurves curves;
    for (int b = 1; b <= 1024; ++b)
    {
        curves.frequencies[1].push_back (b * 23.4375f);
        curves.magnitudesDb[1].push_back (b % 2 == 0 ? 0.0f : -200.0f); // every other bin has no level
    }
    curves.frequencies[3] = curves.frequencies[1];
    curves.magnitudesDb[3].assign (1024, noLevelDb);

    const auto smoothed = Smoothing::smoothCurves (curves, 1);
    EXPECT_EQ (smoothed.frequencies[1], curves.frequencies[1]);
    // Half the bins of a wide band hold unit power: -3 dB.
    EXPECT_NEAR (smoothed.magnitudesDb[1][500], -3.01, 0.05);
    EXPECT_EQ (smoothed.magnitudesDb[3], curves.magnitudesDb[3]);
    EXPECT_TRUE (smoothed.magnitudesDb[2].empty());
}
