// kalvor's --average: sixteen periods through the virtual device must lower the noise in
// hFull by 10 log10(16) dB, and only whole numbers from 1 to 1024 are taken.

#include "AnalysisTestUtils.h"
#include "CliTestUtils.h"
#include "DeconvolutionResult.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>

using analysistest::noiseBeforeTheImpulsesDb;

// Runs measure on the virtual device with --average 1 and then 16, two captures each, and expects
// the noise before the impulses in hFull to drop by 10 log10(16) ≈ 12.04 dB, within 1 dB.
TEST (KalvorAveraging, SixteenPeriodsThroughTheVirtualDeviceLowerTheNoiseByTwelveDecibels)
{
    testutils::TempFolder tmp;
    double noiseDb[2] = {};
    const int averages[2] = { 1, 16 };

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (averages[run]);
        // Each run writes into its own child folder, so the capture files of the two runs never
        // overwrite each other.
        const auto folder = tmp.child ("average-" + juce::String (averages[run]));
        const auto r =
            clitest::kalvor ({ "measure", "--device-type", "Virtual Loop-back", "--latency-calibrate", "--captures",
                               "2", "--average", juce::String (averages[run]), "--out", folder.getFullPathName() });
        ASSERT_EQ (r.exitCode, 0) << r.err;

        const auto results = clitest::jsonLines (r.out);
        ASSERT_EQ (results.size(), 2) << r.out;

        // Two results per run, so each figure rests on twice the samples.
        double power = 0.0;
        for (int i = 1; i <= 2; ++i)
        {
            // The third value of the seventh window of result i bounds the stretch of hFull that
            // noiseBeforeTheImpulsesDb measures.
            const auto residualEnd = (int) results.getReference (i - 1)["windows"][6][2];
            const auto wav = readWavFile (folder.getChildFile ("capture-" + juce::String (i) + ".wav"));
            ASSERT_TRUE (wav.error.isEmpty()) << wav.error;
            const auto* h = wav.audio.getReadPointer (0);
            const std::vector<float> hFull (h, h + wav.audio.getNumSamples());
            // Averages in power, not in dB: -80 dB and -86 dB give (1e-8 + 2.5e-9) / 2 ≈ 6.25e-9,
            // which becomes about -82.0 dB once the loop ends.
            power += std::pow (10.0, noiseBeforeTheImpulsesDb (hFull, residualEnd) / 10.0) / 2.0;

            const auto curve =
                DeconvolutionResult::loadFromFile (folder.getChildFile ("capture-" + juce::String (i) + ".orvcurve"));
            ASSERT_NE (curve, nullptr);
            // The saved curve must hold exactly the samples of the WAV, so the noise read from the
            // file is the noise of the curve.
            EXPECT_EQ (curve->hFull, hFull);
        }
        noiseDb[run] = 10.0 * std::log10 (power);
    }

    const auto reduction = noiseDb[0] - noiseDb[1];
    std::cout
        << "[ measured ] Virtual Loop-back, default sweep: --average 16 lowers the noise in hFull before the impulses by "
        << reduction << " dB (" << noiseDb[0] << " dB -> " << noiseDb[1] << " dB)" << std::endl;
    EXPECT_NEAR (reduction, 10.0 * std::log10 (16.0), 1.0);
}

TEST (KalvorAveraging, AverageNeedsAWholeNumberFromOneTo1024)
{
    // Zero, negative, non-numeric, fractional and above-1024 values; 2000000000 still fits in an
    // int, so the upper bound itself must reject it. Each exits with 2, quotes the value in its
    // message and prints nothing on stdout.
    for (const auto* value : { "0", "-3", "two", "1.5", "1025", "2000000000" })
    {
        SCOPED_TRACE (value);
        const auto r = clitest::kalvor ({ "measure", "--device-type", "Virtual Loop-back", "--average", value });
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_TRUE (r.err.contains ("option --average needs a whole number from 1 to 1024, got \""
                                     + juce::String (value) + "\""))
            << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
    }
}
