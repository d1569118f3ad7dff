// Synchronous averaging: the mean of N analysed periods must equal the analysis of the mean
// recording, and uncorrelated noise must fall by 10 log10(N) dB.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "DeconvolutionAnalysis.h"
#include "PeriodAverager.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Sweeps = SweepGenerator::GeneratedSweeps;
using analysistest::noiseBeforeTheImpulsesDb;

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
} // namespace

TEST (PeriodAveraging, TheMeanOfThePeriodsIsTheAnalysisOfTheMeanRecording)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    // Four periods, each with its own noise seed, are both averaged as responses and averaged as
    // raw recordings, so the two routes can be compared.
    constexpr int periods = 4;

    PeriodAverager averager (periods);
    // The direct route's mean is kept in double and built by adding each sample divided by the
    // period count. It is narrowed to float only once all four recordings are in.
    std::vector<double> meanRecording ((size_t) g.sweep.getNumSamples(), 0.0);
    bool complete = false;

    for (int i = 0; i < periods; ++i)
    {
        const auto recording = noisyRecording (g, 1.0e-3, (unsigned) i + 1);
        for (size_t n = 0; n < recording.size(); ++n)
            meanRecording[n] += recording[n] / (double) periods;

        // add returns true only on the call that brings the count up to the period count. Here
        // that is the fourth, so the first three must report false.
        complete = averager.add (DeconvolutionAnalysis::deconvolve (g, recording.data(), (int) recording.size()));
        EXPECT_EQ (complete, i == periods - 1) << "period " << i + 1;
    }
    ASSERT_TRUE (complete);
    // takeMean hands back the averaged response, and resultFromResponse builds from it the same
    // kind of result that a raw recording would give.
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
    // Taking the mean also clears the count, so the next add starts a new average.
    EXPECT_EQ (averager.getCollected(), 0);
}

TEST (PeriodAveraging, OnePeriodPassesResponsesThroughAndPartialAveragesAreDropped)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto recording = noisyRecording (g, 0.0, 1);
    const auto one = DeconvolutionAnalysis::deconvolve (g, recording.data(), (int) recording.size());
    // The doubled copy makes any period wrongly kept visible: the mean would come out above one
    // instead of equal to it.
    auto twice = one;
    for (auto& x : twice)
        x *= 2.0f;

    PeriodAverager single (1);
    EXPECT_TRUE (single.add (one));
    // With one period, each add completes the average and the mean is exactly the input.
    EXPECT_EQ (single.takeMean(), one);

    PeriodAverager three (3);
    EXPECT_FALSE (three.add (twice));
    EXPECT_FALSE (three.add (twice));
    // reset drops the two doubled periods, so the next three adds of one must average to exactly
    // one.
    three.reset();
    EXPECT_FALSE (three.add (one));
    EXPECT_EQ (three.getCollected(), 1);
    EXPECT_FALSE (three.add (one));
    EXPECT_TRUE (three.add (one));
    EXPECT_EQ (three.takeMean(), one) << "the periods dropped by reset() must not count";

    // A period of another length starts the average again; so does a new N.
    EXPECT_FALSE (three.add (one));
    const std::vector<float> shorter (one.begin(), one.begin() + 100);
    // A period of a different length is not rejected but restarts the average, so the count is 1
    // (the short period itself) rather than 2.
    EXPECT_FALSE (three.add (shorter));
    EXPECT_EQ (three.getCollected(), 1);
    three.setPeriods (2);
    EXPECT_EQ (three.getCollected(), 0);
    EXPECT_FALSE (three.add (one));
    EXPECT_TRUE (three.add (twice));

    // A period count of 0 is raised to 1, and taking the mean before any add gives an empty
    // response.
    PeriodAverager clamped (0);
    EXPECT_EQ (clamped.getPeriods(), 1);
    EXPECT_TRUE (clamped.takeMean().empty());
}

TEST (PeriodAveraging, UncorrelatedNoiseFallsByTenLogN)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    // Seed 100 keeps the single reference recording's noise apart from the averaged periods, which
    // use seeds 1 to N.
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

        // The expected drop is 10 log10 N: 6.02 dB for 4 periods and 12.04 dB for 16, each checked
        // within 0.5 dB.
        const auto reduction =
            noiseBeforeTheImpulsesDb (single->hFull, residualEnd) - noiseBeforeTheImpulsesDb (averaged, residualEnd);
        std::cout << "[ measured ] simulated chain, noise -60 dBFS: " << periods << " periods lower the noise by "
                  << reduction << " dB (10 log10 N = " << 10.0 * std::log10 (periods) << " dB)" << std::endl;
        EXPECT_NEAR (reduction, 10.0 * std::log10 (periods), 0.5);
    }
}
