// Synchronous averaging: the mean of N analysed periods equals the analysis of the mean
// recording, and uncorrelated noise falls by 10 log10(N) dB, in the core and through kalvor.

#include "ChainSimulation.h"
#include "CliTestUtils.h"
#include "DeconvolutionAnalysis.h"
#include "PeriodAverager.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Sweeps = SweepGenerator::GeneratedSweeps;

std::vector<float> noisyRecording (const Sweeps& g, double noiseRms, unsigned seed)
{
    return chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0, 0.02, 0.01 }, 0, noiseRms, 0,
                         seed);
}

std::shared_ptr<const DeconvolutionResult> analyse (const Sweeps& g, const std::vector<float>& recording)
{
    return std::make_shared<const DeconvolutionResult> (
        DeconvolutionAnalysis::buildDeconvolutionResult (g, recording.data(), (int) recording.size()));
}

/** RMS in dB of hFull over its first half up to the h6 window's end: the recording's noise,
    deconvolved, some 30 dB above what the sweep itself leaves there (its side lobes and the
    impulses come later). Behind the linear impulse the noise fades with the inverse filter.
*/
double noiseBeforeTheImpulsesDb (const std::vector<float>& hFull, int residualEnd)
{
    const auto to = (size_t) std::clamp (residualEnd / 2, 1, (int) hFull.size());
    double power = 0.0;
    for (size_t i = 0; i < to; ++i)
        power += (double) hFull[i] * hFull[i];
    return 10.0 * std::log10 (power / (double) to);
}
} // namespace

TEST (PeriodAveraging, TheMeanOfThePeriodsIsTheAnalysisOfTheMeanRecording)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    constexpr int periods = 4;

    PeriodAverager averager (periods);
    std::vector<double> meanRecording ((size_t) g.sweep.getNumSamples(), 0.0);
    bool complete = false;

    for (int i = 0; i < periods; ++i)
    {
        const auto recording = noisyRecording (g, 1.0e-3, (unsigned) i + 1);
        for (size_t n = 0; n < recording.size(); ++n)
            meanRecording[n] += recording[n] / (double) periods;

        complete = averager.add (DeconvolutionAnalysis::deconvolve (g, recording.data(), (int) recording.size()));
        EXPECT_EQ (complete, i == periods - 1) << "period " << i + 1;
    }
    ASSERT_TRUE (complete);
    const auto averaged = DeconvolutionAnalysis::resultFromResponse (g, averager.takeMean());

    const std::vector<float> mean (meanRecording.begin(), meanRecording.end());
    const auto direct = analyse (g, mean);

    ASSERT_EQ (averaged.hFull.size(), direct->hFull.size());
    EXPECT_EQ (averaged.linearPeakIndex, direct->linearPeakIndex);
    EXPECT_EQ (averaged.windows, direct->windows);
    ASSERT_EQ (averaged.harmonicSpectra.size(), direct->harmonicSpectra.size());
    for (size_t i = 0; i < direct->hFull.size(); ++i)
        ASSERT_NEAR (averaged.hFull[i], direct->hFull[i], 1.0e-6) << "sample " << i;
    for (size_t k = 1; k < direct->harmonicIrs.size(); ++k)
        EXPECT_EQ (averaged.harmonicIrs[k].size(), direct->harmonicIrs[k].size()) << "h" << k;
    EXPECT_EQ (averager.getCollected(), 0);
}

TEST (PeriodAveraging, OnePeriodPassesResponsesThroughAndPartialAveragesAreDropped)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto recording = noisyRecording (g, 0.0, 1);
    const auto one = DeconvolutionAnalysis::deconvolve (g, recording.data(), (int) recording.size());
    auto twice = one;
    for (auto& x : twice)
        x *= 2.0f;

    PeriodAverager single (1);
    EXPECT_TRUE (single.add (one));
    EXPECT_EQ (single.takeMean(), one);

    PeriodAverager three (3);
    EXPECT_FALSE (three.add (twice));
    EXPECT_FALSE (three.add (twice));
    three.reset();
    EXPECT_FALSE (three.add (one));
    EXPECT_EQ (three.getCollected(), 1);
    EXPECT_FALSE (three.add (one));
    EXPECT_TRUE (three.add (one));
    EXPECT_EQ (three.takeMean(), one) << "the periods dropped by reset() must not count";

    // A period of another length starts the average again; so does a new N.
    EXPECT_FALSE (three.add (one));
    const std::vector<float> shorter (one.begin(), one.begin() + 100);
    EXPECT_FALSE (three.add (shorter));
    EXPECT_EQ (three.getCollected(), 1);
    three.setPeriods (2);
    EXPECT_EQ (three.getCollected(), 0);
    EXPECT_FALSE (three.add (one));
    EXPECT_TRUE (three.add (twice));

    PeriodAverager clamped (0);
    EXPECT_EQ (clamped.getPeriods(), 1);
    EXPECT_TRUE (clamped.takeMean().empty());
}

TEST (PeriodAveraging, UncorrelatedNoiseFallsByTenLogN)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto single = analyse (g, noisyRecording (g, 1.0e-3, 100));
    const auto residualEnd = single->windows[6].right;

    for (const int periods : { 4, 16 })
    {
        SCOPED_TRACE (periods);
        PeriodAverager averager (periods);
        bool complete = false;
        for (int i = 0; i < periods; ++i)
        {
            const auto recording = noisyRecording (g, 1.0e-3, (unsigned) (i + 1));
            complete = averager.add (DeconvolutionAnalysis::deconvolve (g, recording.data(), (int) recording.size()));
        }
        ASSERT_TRUE (complete);
        const auto averaged = averager.takeMean();

        const auto reduction =
            noiseBeforeTheImpulsesDb (single->hFull, residualEnd) - noiseBeforeTheImpulsesDb (averaged, residualEnd);
        std::cout << "[ measured ] simulated chain, noise -60 dBFS: " << periods << " periods lower the noise by "
                  << reduction << " dB (10 log10 N = " << 10.0 * std::log10 (periods) << " dB)" << std::endl;
        EXPECT_NEAR (reduction, 10.0 * std::log10 (periods), 0.5);
    }
}

//==============================================================================
TEST (KalvorAveraging, SixteenPeriodsThroughTheVirtualDeviceLowerTheNoiseByTwelveDecibels)
{
    testutils::TempFolder tmp;
    double noiseDb[2] = {};
    const int averages[2] = { 1, 16 };

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE (averages[run]);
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
            const auto residualEnd = (int) results.getReference (i - 1)["windows"][6][2];
            const auto wav = readWavFile (folder.getChildFile ("capture-" + juce::String (i) + ".wav"));
            ASSERT_TRUE (wav.error.isEmpty()) << wav.error;
            const auto* h = wav.audio.getReadPointer (0);
            const std::vector<float> hFull (h, h + wav.audio.getNumSamples());
            power += std::pow (10.0, noiseBeforeTheImpulsesDb (hFull, residualEnd) / 10.0) / 2.0;

            const auto curve =
                DeconvolutionResult::loadFromFile (folder.getChildFile ("capture-" + juce::String (i) + ".orvcurve"));
            ASSERT_NE (curve, nullptr);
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
