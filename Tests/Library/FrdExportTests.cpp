// The FRD export's phase, checked against chains with closed-form answers: a first-order
// low-pass must read -atan(f/fc), and each harmonic's phase is taken at its own exact
// arrival (the window's centre, its fraction kept), so that a pure x^2 term reads flat.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "CurveExport.h"
#include "DeconvolutionAnalysis.h"
#include "FrequencyGrid.h"

#include <gtest/gtest.h>

#include <cmath>

using analysistest::analyse;
using analysistest::designs;
using analysistest::farina;
using analysistest::lowPass;
using analysistest::lowPassResponse;
using analysistest::maxPhaseError;
using analysistest::novak;
using analysistest::sweepOf;

TEST (FrdExport, FirstOrderLowPassGivesTheAnalyticPhase)
{
    constexpr double corner = 2000.0;
    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        const auto r = analyse (g, lowPass (sweepOf (g), corner, 48000.0));
        const auto frequencies = FrequencyGrid::logarithmic (r);
        const auto phases = phaseDegrees (r, 1, frequencies);

        const auto error = maxPhaseError (frequencies, phases, design.flatFromHz, 10000.0,
                                          [&] (double f) { return -juce::radiansToDegrees (std::atan (f / corner)); });
        std::cout << "[ measured ] " << design.label << ": low-pass at 2 kHz, h1 phase within " << error.get()
                  << " degrees of -atan(f/2000) over " << design.flatFromHz << " Hz .. 10 kHz (" << error.compared()
                  << " points)" << std::endl;
        EXPECT_GT (error.compared(), (size_t) 200);
        EXPECT_LT (error.get(), 1.0);

        // The level follows the same filter.
        for (size_t i = 0; i < frequencies.size(); ++i)
            if (frequencies[i] >= design.flatFromHz && frequencies[i] <= 10000.0)
            {
                EXPECT_NEAR (spectrumLevelDb (r.harmonicSpectra[1], frequencies[i], 48000.0),
                             20.0 * std::log10 (std::abs (lowPassResponse (frequencies[i], corner))), 0.1)
                    << frequencies[i] << " Hz";
            }
    }
}

TEST (FrdExport, PhaseIsReferencedToEachHarmonicsExactArrival)
{
    // A pure x^2 term puts h2 at its own expected time: with the fraction of the delay
    // corrected, its phase is flat (the Novak sweep keeps the harmonics in phase).
    const auto g = SweepGenerator::generate (novak (0.5));
    const auto r = analyse (g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0, 0.1 }));
    const auto frequencies = FrequencyGrid::logarithmic (r);
    const auto phases = phaseDegrees (r, 2, frequencies);

    // x^2 = (1 - cos 2wt) / 2: the second harmonic of a sine is a cosine turned by -90 degrees.
    std::vector<double> inBand, inBandPhases;
    for (size_t i = 0; i < frequencies.size(); ++i)
        if (frequencies[i] >= 200.0 && frequencies[i] <= 16000.0)
        {
            inBand.push_back (frequencies[i]);
            inBandPhases.push_back (phases[i]);
        }
    const auto spread = maxPhaseError (inBand, inBandPhases, 200.0, 16000.0, [&] (double) { return inBandPhases[0]; });
    std::cout << "[ measured ] Novak 0.5 s, x + 0.1x^2: h2 phase spread " << spread.get()
              << " degrees over 200 Hz .. 16 kHz (" << spread.compared() << " points)" << std::endl;
    EXPECT_GT (spread.compared(), (size_t) 200);
    EXPECT_LT (spread.get(), 1.0);
}

TEST (FrdExport, ExpectedImpulsesAreTheWindowCentresBeforeRounding)
{
    const auto g = SweepGenerator::generate (farina (0.5));
    const auto r = analyse (g, sweepOf (g));
    EXPECT_EQ (DeconvolutionAnalysis::expectedImpulseIndex (r, 1), (double) r.linearPeakIndex);
    for (int k = 2; k <= 6; ++k)
    {
        SCOPED_TRACE ("h" + std::to_string (k));
        const auto expected = DeconvolutionAnalysis::expectedImpulseIndex (r, k);
        EXPECT_NEAR (expected, (double) r.windows[(size_t) k].center, 0.5);
        EXPECT_NE (expected, std::round (expected)) << "the fraction is kept";
    }

    auto unusable = r;
    unusable.parameters.endFrequencyHz = unusable.parameters.startFrequencyHz;
    EXPECT_TRUE (std::isnan (DeconvolutionAnalysis::expectedImpulseIndex (unusable, 2)));
    EXPECT_TRUE (std::isnan (DeconvolutionAnalysis::expectedImpulseIndex (r, 0)));
    // Without a usable reference every phase is written as 0.
    for (const auto phase : phaseDegrees (unusable, 2, { 100.0, 1000.0 }))
        EXPECT_EQ (phase, 0.0);
}
