#include "ChainSimulation.h"
#include "ConvolutionEngine.h"
#include "HarmonicCurves.h"
#include "MessageLoop.h"
#include "TestUtils.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <list>
#include <optional>
#include <random>
#include <unistd.h>

namespace
{
using Sweeps = SweepGenerator::GeneratedSweeps;

struct Design
{
    const char* label;
    SweepParameters parameters;
};

SweepParameters farina (double seconds)
{
    auto p = defaultParameters();
    p.sweepTimeSec = seconds;
    return p;
}

SweepParameters novak (double seconds)
{
    auto p = defaultParameters();
    p.sweepType = NovakSss;
    p.sweepTimeSec = seconds;
    p.fadeOutSec = 0.0;
    return p;
}

const std::vector<Design>& accuracyDesigns()
{
    static const std::vector<Design> designs { { "Farina 1 s", farina (1.0) }, { "Novak 1 s", novak (1.0) } };
    return designs;
}

DeconvolutionResult analyse (const Sweeps& g, const std::vector<float>& capture)
{
    return DeconvolutionAnalysis::buildDeconvolutionResult (g, capture.data(), (int) capture.size());
}

std::vector<float> sweepBuffer (const Sweeps& g)
{
    return { g.sweep.getReadPointer (0), g.sweep.getReadPointer (0) + g.sweep.getNumSamples() };
}

std::array<float, 7> plotLevels (const DeconvolutionResult& r)
{
    return harmonicLevels (HarmonicCurves::compute (r, 6), 6, 1000.0);
}

/** Plays the sweep once through the chain, finds the delay like a latency calibration,
    then analyses one aligned sweep period like a capture.
*/
struct ChainMeasurement
{
    int latency = 0;
    DeconvolutionResult result;
};

ChainMeasurement measureThroughChain (const Sweeps& g, const std::vector<double>& coefficients, int delay,
                                      double noiseRms = 0.0)
{
    const auto length = g.sweep.getNumSamples();
    const auto recording = chain::apply (g.sweep.getReadPointer (0), length, coefficients, delay, noiseRms, length);

    ChainMeasurement m;
    EXPECT_EQ (DeconvolutionAnalysis::measureLatency (g, recording.data(), (int) recording.size(), m.latency),
               DeconvolutionAnalysis::LatencySearch::found);
    const auto start = std::clamp (m.latency, 0, (int) recording.size() - length);
    m.result = DeconvolutionAnalysis::buildDeconvolutionResult (g, recording.data() + start, length);
    return m;
}

double sweepAmplitude (const Sweeps& g) { return std::pow (10.0, g.parameters.levelDbfs / 20.0); }
} // namespace

//==============================================================================
TEST (Deconvolution, DefaultWindowsFollowTheHarmonicDelays)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto r = analyse (g, sweepBuffer (g));

    EXPECT_EQ (r.hFull.size(), 48478u);
    EXPECT_EQ (r.linearPeakIndex, 23998);
    EXPECT_EQ (r.sweepTotalSamples, 24480);
    EXPECT_EQ (r.sampleRateHz, 48000.0);
    ASSERT_EQ (r.windows.size(), 7u);
    ASSERT_EQ (r.harmonicIrs.size(), 7u);
    ASSERT_EQ (r.harmonicSpectra.size(), 7u);

    const std::vector<ExtractionWindow> expected {
        { 0, 0, 0 },
        { 22794, 23998, 24479 },
        { 20887, 21590, 22293 },
        { 19683, 20181, 20679 },
        { 18796, 19182, 19568 },
        { 18091, 18406, 18721 },
        { 0, 17773, 18089 },
    };
    for (size_t k = 0; k < 7; ++k)
    {
        SCOPED_TRACE (k);
        EXPECT_EQ (r.windows[k].left, expected[k].left);
        EXPECT_EQ (r.windows[k].center, expected[k].center);
        EXPECT_EQ (r.windows[k].right, expected[k].right);
        EXPECT_EQ ((int) r.harmonicIrs[k].size(), expected[k].right - expected[k].left);
    }

    // Spectra: a power of two at least as long as the IR, interleaved re/im.
    EXPECT_EQ (r.harmonicSpectra[1].size(), 2u * 2048u);
    EXPECT_EQ (r.harmonicSpectra[6].size(), 2u * 32768u);
    EXPECT_TRUE (r.harmonicSpectra[0].empty());
}

TEST (Deconvolution, WindowFadesShapeBothEdgesOnly)
{
    auto p = defaultParameters();
    const auto g = SweepGenerator::generate (p);
    const auto faded = analyse (g, sweepBuffer (g));

    p.irWindowFadeSec = 0.0;
    const auto gPlain = SweepGenerator::generate (p);
    const auto plain = analyse (gPlain, sweepBuffer (gPlain));

    for (int k = 1; k <= 6; ++k)
    {
        SCOPED_TRACE (k);
        const auto& w = plain.windows[(size_t) k];
        const auto& ir = plain.harmonicIrs[(size_t) k];
        ASSERT_EQ ((int) ir.size(), w.right - w.left);
        EXPECT_TRUE (std::equal (ir.begin(), ir.end(), plain.hFull.begin() + w.left)) << "no fade table, no fade";

        const auto& f = faded.harmonicIrs[(size_t) k];
        const auto m = g.irWindowFade.size();
        ASSERT_EQ (f.size(), ir.size());
        EXPECT_EQ (f.front(), 0.0f);
        for (size_t j = 0; j < m; ++j)
        {
            ASSERT_FLOAT_EQ (f[j], ir[j] * g.irWindowFade[j]);
            ASSERT_FLOAT_EQ (f[f.size() - m + j], ir[ir.size() - m + j] * (1.0f - g.irWindowFade[j]));
        }
        for (size_t j = m; j < f.size() - m; ++j)
            ASSERT_EQ (f[j], ir[j]);
    }
}

TEST (Deconvolution, CrowdedHarmonicsGetNoWindow)
{
    auto p = defaultParameters();
    p.sweepTimeSec = 0.002;
    p.fadeInSec = p.fadeOutSec = p.irWindowFadeSec = 0.0;
    const auto g = SweepGenerator::generate (p);
    const auto r = analyse (g, sweepBuffer (g));

    int skipped = 0;
    for (int k = 2; k <= 5; ++k)
    {
        SCOPED_TRACE (k);
        const auto& w = r.windows[(size_t) k];
        const auto gap = w.center - r.windows[(size_t) k + 1].center - 3;
        if (w.center < 0 || gap / 2 <= 0)
        {
            ++skipped;
            EXPECT_EQ (w.left, 0);
            EXPECT_EQ (w.right, 0);
            EXPECT_TRUE (r.harmonicIrs[(size_t) k].empty());
            EXPECT_TRUE (r.harmonicSpectra[(size_t) k].empty());
        }
    }
    EXPECT_GT (skipped, 0) << "a 2 ms sweep leaves no room between the higher harmonics";
}

TEST (Deconvolution, LoopBackGivesAFlatLinearResponse)
{
    for (const auto& design : { Design { "defaults", defaultParameters() }, Design { "Novak 0.5 s", novak (0.5) } })
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        const auto r = analyse (g, sweepBuffer (g));

        const auto peak = std::max_element (r.hFull.begin(), r.hFull.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ ((int) std::distance (r.hFull.begin(), peak), r.linearPeakIndex);

        const auto curves = HarmonicCurves::compute (r, 6);
        int checked = 0;
        for (size_t i = 0; i < curves.frequencies[1].size(); ++i)
        {
            const auto f = curves.frequencies[1][i];
            if (f >= 1000.0f && f <= 10000.0f)
            {
                EXPECT_NEAR (curves.magnitudesDb[1][i], 0.0f, 0.02f) << f << " Hz";
                ++checked;
            }
        }
        EXPECT_GT (checked, 100);
    }
}

TEST (Deconvolution, PureDelayIsFoundExactly)
{
    for (const auto& design : accuracyDesigns())
        for (const auto delay : { 0, 1, 37, 1234 })
        {
            SCOPED_TRACE (juce::String (design.label) + ", delay " + juce::String (delay));
            const auto g = SweepGenerator::generate (design.parameters);
            const auto m = measureThroughChain (g, { 1.0 }, delay);
            EXPECT_EQ (m.latency, delay);
        }
}

TEST (Deconvolution, PolynomialChainHarmonicsMatchTheory)
{
    struct Chain
    {
        const char* label;
        std::vector<double> coefficients;
        int orders; // highest order with a closed-form level
        double noiseRms;
        double toleranceDb;
    };
    const double noise90 = std::pow (10.0, -90.0 / 20.0);
    const Chain chains[] = {
        { "x + 0.01x² + 0.01x³", { 1.0, 0.01, 0.01 }, 3, 0.0, 0.02 },
        { "fifth order", { 1.0, 0.01, 0.01, 0.01, 0.01 }, 5, 0.0, 0.02 },
        { "x + 0.01x² + 0.01x³ with noise at -90 dBFS", { 1.0, 0.01, 0.01 }, 3, noise90, 0.3 },
    };

    for (const auto& design : accuracyDesigns())
        for (const auto& c : chains)
        {
            SCOPED_TRACE (juce::String (design.label) + ", " + c.label);
            const auto g = SweepGenerator::generate (design.parameters);
            const auto m = measureThroughChain (g, c.coefficients, 480, c.noiseRms);
            EXPECT_EQ (m.latency, 480);

            const auto A = sweepAmplitude (g);
            const auto L = plotLevels (m.result);
            for (int k = 1; k <= c.orders; ++k)
                EXPECT_NEAR (L[(size_t) k], chain::theoryLevelDb (c.coefficients, A, k), c.toleranceDb)
                    << "order " << k;

            double distortion = 0.0;
            for (int k = 2; k <= c.orders; ++k)
                distortion += std::pow (chain::harmonicAmplitude (c.coefficients, A, k), 2.0);
            const auto thdTheory = std::sqrt (distortion) * 100.0 / chain::harmonicAmplitude (c.coefficients, A, 1);
            if (c.noiseRms == 0.0)
            {
                EXPECT_NEAR (thdPercent (L), thdTheory, thdTheory * 0.005);
            }
        }
}

// The played buffer begins with its pre-silence: the linear impulse is expected that much
// later, and a latency calibration must not count the pre-silence as delay of the chain.
TEST (Deconvolution, PreSilenceIsPartOfThePlayedBufferNotOfTheChain)
{
    struct Chain
    {
        const char* label;
        std::vector<double> coefficients;
        int delay;
        int orders; // highest order with a level
    };
    const Chain chains[] = {
        { "a delay of 777 samples", { 1.0 }, 777, 1 },
        { "x + 0.01x² + 0.01x³, 480 samples late", { 1.0, 0.01, 0.01 }, 480, 3 },
    };

    for (const auto& design : accuracyDesigns())
        for (const double preSilenceSec : { 0.1, 0.5 })
            for (const auto& c : chains)
            {
                SCOPED_TRACE (juce::String (design.label) + ", pre-silence " + juce::String (preSilenceSec) + " s, "
                              + c.label);
                auto p = design.parameters;
                p.preSilenceSec = preSilenceSec;
                const auto g = SweepGenerator::generate (p);
                const auto pre = juce::roundToInt (preSilenceSec * p.sampleRate);
                ASSERT_EQ (g.preSilenceSamples, pre);

                const auto m = measureThroughChain (g, c.coefficients, c.delay);
                EXPECT_EQ (m.latency, c.delay);
                EXPECT_EQ (m.result.linearPeakIndex, pre + g.sweepSamples - 1);
                const auto peak = std::max_element (m.result.hFull.begin(), m.result.hFull.end(),
                                                    [] (float a, float b) { return std::abs (a) < std::abs (b); });
                EXPECT_EQ ((int) std::distance (m.result.hFull.begin(), peak), m.result.linearPeakIndex);

                const auto A = sweepAmplitude (g);
                const auto L = plotLevels (m.result);
                for (int k = 1; k <= c.orders; ++k)
                    EXPECT_NEAR (L[(size_t) k], chain::theoryLevelDb (c.coefficients, A, k), 0.02) << "order " << k;
            }
}

TEST (Deconvolution, NovakCaptureLongerThanTheSpectrumIsCut)
{
    const auto g = SweepGenerator::generate (novak (0.5));
    const auto M = g.inverseSpectrum.getNumSamples() / 2;
    std::vector<float> capture ((size_t) (M + 5000), 0.0f);
    std::copy (g.sweep.getReadPointer (0), g.sweep.getReadPointer (0) + g.sweep.getNumSamples(), capture.begin());

    testutils::CapturingLogger log;
    const auto r = analyse (g, capture);
    EXPECT_EQ ((int) r.hFull.size(), M);
    ASSERT_EQ (log.getLines().size(), 1);
    EXPECT_TRUE (log.getLines()[0].startsWith ("JUCE Assertion failure in DeconvolutionAnalysis.cpp:"));
    const auto peak = std::max_element (r.hFull.begin(), r.hFull.end(),
                                        [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_EQ ((int) std::distance (r.hFull.begin(), peak), r.linearPeakIndex);
}

TEST (Deconvolution, AmplitudeCalibrationGainBringsTheBandTo0dB)
{
    // The target is the 1/f-weighted mean of h1 over the sweep band, so the gain follows
    // the chain's gain exactly, relative to a unity chain.
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto unityGain =
        DeconvolutionAnalysis::computeAmplitudeCalibrationGain (measureThroughChain (g, { 1.0 }, 0).result);
    ASSERT_GT (unityGain, 0.0f);

    for (const auto gainDb : { -6.0, 10.0 })
    {
        SCOPED_TRACE (gainDb);
        const auto k = std::pow (10.0, gainDb / 20.0);
        auto r = measureThroughChain (g, { k }, 0).result;
        const auto gain = DeconvolutionAnalysis::computeAmplitudeCalibrationGain (r);
        EXPECT_NEAR (20.0 * std::log10 (gain / unityGain), -gainDb, 0.01);
        r.applyGain (gain);
        EXPECT_NEAR (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (r), 1.0f, 1e-4f)
            << "after the gain the band averages 0 dB";
    }

    const std::vector<float> silence ((size_t) g.sweep.getNumSamples(), 0.0f);
    const auto r = analyse (g, silence);
    EXPECT_TRUE (std::all_of (r.hFull.begin(), r.hFull.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (r), 0.0f) << "silence allows no calibration";
}

namespace
{
/** A first-order low shelf, +6.02 dB (x 2) at low frequencies and 0 dB at high ones, its
    pole and zero at 1000 / sqrt 2 and 1000 x sqrt 2 Hz. Its dB curve is point-symmetric about
    (1 kHz, 3.01 dB) on a logarithmic frequency axis.
*/
std::complex<double> lowShelf (double f)
{
    const auto pole = 1000.0 / std::sqrt (2.0);
    return std::complex<double> (2.0, f / pole) / std::complex<double> (1.0, f / pole);
}

/** The h1 level of a result read as the frequency plot reads it, in dB. */
double h1LevelAt (const DeconvolutionResult& r, double f)
{
    const auto curves = HarmonicCurves::compute (r, 1);
    return levelAt (curves.frequencies[1], curves.magnitudesDb[1], f);
}

/** The frequency of the h1 curve's point nearest to f: where the plot reads "f". */
double h1PointNear (const DeconvolutionResult& r, double f)
{
    const auto curves = HarmonicCurves::compute (r, 1);
    const auto& points = curves.frequencies[1];
    return *std::min_element (points.begin(), points.end(),
                              [f] (float x, float y) { return std::abs (x - f) < std::abs (y - f); });
}
} // namespace

TEST (Deconvolution, CalibrationBandIsWhereTheSweepPlaysAtFullLevelAndTheWindowResolves)
{
    const auto third = std::cbrt (2.0);
    const auto bandOf = [] (const SweepParameters& p)
    {
        const auto g = SweepGenerator::generate (p);
        const auto r = analyse (g, sweepBuffer (g));
        return std::make_tuple (DeconvolutionAnalysis::calibrationBand (r), r.parameters.sweepTimeSec, r.windows[1]);
    };

    // The default sweep rises 1000-fold over T': its 10 ms fade-out begins at
    // 20 x 1000^(1 - 0.01 / T'), a third of an octave above the band's end. Its 50 ms fade-in
    // ends at 39.9 Hz, but only 481 samples follow the impulse in the h1 window, so the band
    // starts where 1.5 periods fit into them.
    {
        const auto [band, T, h1] = bandOf (defaultParameters());
        EXPECT_EQ (h1.right - h1.center, 481);
        EXPECT_NEAR (band.first, 1.5 * 48000.0 / 481.0, 1e-9);
        EXPECT_NEAR (band.second, 20.0 * std::pow (1000.0, 1.0 - 0.01 / T) / third, 1e-6);
        EXPECT_NEAR (band.second, 13826.0, 1.0);
    }

    // A 2 s sweep with 0.2 s after the impulse: the window reaches 100 ms on its shorter side,
    // and the fade-in's end decides.
    {
        auto p = farina (2.0);
        p.postSilenceSec = 0.2;
        const auto [band, T, h1] = bandOf (p);
        EXPECT_GT (std::min (h1.center - h1.left, h1.right - h1.center), 4800);
        EXPECT_NEAR (band.first, 20.0 * std::pow (1000.0, 0.05 / T) * third, 1e-6);
        EXPECT_NEAR (band.first, 29.9, 0.1);
    }

    // Fades that fill the sweep leave no band, and no calibration.
    {
        auto p = defaultParameters();
        p.fadeInSec = 0.3;
        p.fadeOutSec = 0.2;
        const auto g = SweepGenerator::generate (p);
        const auto r = analyse (g, sweepBuffer (g));
        const auto band = DeconvolutionAnalysis::calibrationBand (r);
        EXPECT_GE (band.first, band.second);
        EXPECT_EQ (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (r), 0.0f);
    }
}

namespace
{
/** The calibration band by its rule, from the pair alone: from where the fade-in ends to
    where the fade-out begins (the sweep's frequency rises as f1 (f2/f1)^(t/T')), each edge a
    third of an octave further in; and no lower than where 1.5 periods fit into the shorter
    side of the h1 window, which reaches back half the gap to the h2 impulse
    (ln 2 x T' / R x fs samples, rounded; the half rounded up) and on to the post-silence.
*/
std::pair<double, double> calibrationBandByRule (const Sweeps& g)
{
    const auto& p = g.parameters;
    const auto f1 = p.startFrequencyHz, f2 = p.endFrequencyHz, T = p.sweepTimeSec, fs = p.sampleRate;
    const auto R = std::log (f2 / f1);
    const auto third = std::cbrt (2.0);
    const auto frequencyAt = [&] (double t) { return f1 * std::pow (f2 / f1, t / T); };
    const auto gapToH2 = std::round (std::log (2.0) * T / R * fs);
    const auto shorterSide = std::min (std::ceil (gapToH2 / 2.0), (double) g.postSilenceSamples);
    return { std::max (frequencyAt (p.fadeInSec) * third, 1.5 * fs / shorterSide),
             frequencyAt (T - p.fadeOutSec) / third };
}
} // namespace

// The calibrated chain must read what the chain does, relative to the mean level it was
// calibrated to: 0 dB for a flat chain; for the shelf, its own response less the shelf's
// 1/f-weighted mean over the calibration band [a, b]. Being point-symmetric about 1 kHz,
// the shelf averages like a step of 6.02 dB at 1 kHz, 6.02 x ln (1000 / a) / ln (b / a), to
// within 0.01 dB for these bands. A calibration over the whole sweep band (fades included),
// over bins weighted equally, or over other band edges reads 0.1 dB and more off.
TEST (Deconvolution, ACalibratedChainReadsItsClosedFormLevels)
{
    struct Row
    {
        Design design;
        double a, b; // the band by its rule
    };
    // Farina 0.5 s: 1.5 periods in the 481 samples after the impulse; the 10 ms fade-out
    // begins at 20 x 1000^(1 - 0.01 / T'), T' = 23999 / 48000 s. Novak 0.5 s (one period of
    // 20 Hz per e-fold, T' = 16579 / 48000 s): 1.5 periods in the 480 samples of post-silence;
    // no fade-out, so the band ends a third of an octave below 20 kHz.
    const Row rows[] { { { "Farina 0.5 s", defaultParameters() }, 1.5 * 48000.0 / 481.0, 13825.6 },
                       { { "Novak 0.5 s", novak (0.5) }, 150.0, 20000.0 / std::cbrt (2.0) } };
    const double stepDb = 20.0 * std::log10 (2.0);

    for (const auto& [design, ruleA, ruleB] : rows)
    {
        const auto g = SweepGenerator::generate (design.parameters);
        const auto fs = g.parameters.sampleRate;
        const auto [a, b] = calibrationBandByRule (g);
        ASSERT_NEAR (a, ruleA, 0.01) << design.label;
        ASSERT_NEAR (b, ruleB, 0.1) << design.label;

        struct Chain
        {
            const char* label;
            std::function<std::complex<double> (double)> response;
            double meanDb; // the response's 1/f-weighted mean over the band
        };
        const Chain chains[] = {
            { "flat, -6 dB", [] (double) { return std::complex<double> (0.5, 0.0); }, 20.0 * std::log10 (0.5) },
            { "low shelf +6 dB below 1 kHz", lowShelf, stepDb * std::log (1000.0 / a) / std::log (b / a) },
        };

        for (const auto& chain : chains)
        {
            SCOPED_TRACE (juce::String (design.label) + ", " + chain.label);
            const auto recording = chain::filtered (sweepBuffer (g), chain.response, fs);
            const auto gain = DeconvolutionAnalysis::computeAmplitudeCalibrationGain (analyse (g, recording));
            ASSERT_GT (gain, 0.0f);

            // A later capture of the same chain, scaled by the calibration's gain.
            auto measured = analyse (g, recording);
            measured.applyGain (gain);
            // The curve's points lie on the IR's FFT bins; the chain is read where the point is.
            const auto expectedAt = [&] (double f)
            { return 20.0 * std::log10 (std::abs (chain.response (h1PointNear (measured, f)))) - chain.meanDb; };

            EXPECT_NEAR (h1LevelAt (measured, 1000.0), expectedAt (1000.0), 0.05) << "at 1 kHz";
            // Below 200 Hz the h1 window of a 0.5 s sweep cuts the impulse's low-frequency tail.
            for (const auto f : { 200.0, 500.0, 2000.0, 5000.0, 10000.0 })
                EXPECT_NEAR (h1LevelAt (measured, f), expectedAt (f), 0.1) << "at " << f << " Hz";
        }
    }
}

namespace
{
std::vector<float> whiteNoise (size_t n, double rms, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> normal (0.0, rms);
    std::vector<float> v (n);
    for (auto& x : v)
        x = (float) normal (rng);
    return v;
}

std::vector<float> tone (size_t n, double frequencyHz, double sampleRate, double amplitude)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (float) (amplitude
                        * std::sin (juce::MathConstants<double>::twoPi * frequencyHz * (double) i / sampleRate + 0.3));
    return v;
}

std::vector<float> resized (std::vector<float> v, size_t n)
{
    v.resize (n, 0.0f);
    return v;
}

/** A latency calibration: the delay when the sweep was found, nothing otherwise. */
std::optional<int> findLatency (const Sweeps& g, const std::vector<float>& recording)
{
    int latency = 0;
    if (DeconvolutionAnalysis::measureLatency (g, recording.data(), (int) recording.size(), latency)
        != DeconvolutionAnalysis::LatencySearch::found)
        return std::nullopt;
    return latency;
}

/** A room: the direct sound, then a decaying noise tail (RT60 0.5 s) holding ten times its energy. */
std::vector<float> throughRoom (const Sweeps& g, double gain, int delay, size_t total)
{
    const auto fs = g.parameters.sampleRate;
    const auto tailLength = (int) (0.5 * fs);
    auto ir = whiteNoise ((size_t) tailLength, 1.0, 11);
    double energy = 0.0;
    for (int i = 0; i < tailLength; ++i)
    {
        ir[(size_t) i] *= (float) std::pow (10.0, -3.0 * i / tailLength);
        energy += (double) ir[(size_t) i] * ir[(size_t) i];
    }
    for (auto& v : ir)
        v *= (float) std::sqrt (10.0 / energy);
    ir[0] = 1.0f;

    const auto wet =
        DeconvolutionAnalysis::fftConvolve (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), ir.data(), tailLength);
    std::vector<float> recording (total, 0.0f);
    for (size_t i = 0; i + (size_t) delay < total && i < wet.size(); ++i)
        recording[i + (size_t) delay] = (float) (wet[i] * gain);
    return recording;
}
} // namespace

TEST (Deconvolution, CalibrationsNeedTheSweepInTheRecording)
{
    // A calibration must fail unless the deconvolved peak stands far above the noise and
    // harmonics before it; a real sweep through a quiet or reverberant chain must pass.
    const double noise90 = std::pow (10.0, -90.0 / 20.0);
    for (const auto& design : accuracyDesigns())
    {
        const auto g = SweepGenerator::generate (design.parameters);
        const auto& p = design.parameters;
        const auto fs = p.sampleRate;
        const auto length = g.sweep.getNumSamples();
        const auto* sweep = g.sweep.getReadPointer (0);
        const int delay = 480;
        const auto total = (size_t) (length + delay + 2000);
        const auto toMinus40 = std::pow (10.0, (-40.0 - p.levelDbfs) / 20.0);

        auto otherSweep = [&] (auto change)
        {
            auto q = p;
            change (q);
            const auto o = SweepGenerator::generate (q);
            return resized ({ o.sweep.getReadPointer (0), o.sweep.getReadPointer (0) + o.sweep.getNumSamples() },
                            total);
        };

        struct Row
        {
            std::string label;
            std::vector<float> recording;
            bool holdsTheSweep;
        };
        const Row rows[] = {
            { "loop-back at -40 dBFS, noise at -90 dBFS",
              chain::apply (sweep, length, { toMinus40 }, delay, noise90, 2000), true },
            { "x + 0.3x² + 0.3x³ at full level", chain::apply (sweep, length, { 1.0, 0.3, 0.3 }, delay, noise90, 2000),
              true },
            { "reverberant room at -20 dBFS", throughRoom (g, std::pow (10.0, -17.0 / 20.0), delay, total), true },
            { "silence", std::vector<float> (total, 0.0f), false },
            { "white noise at -20 dBFS", whiteNoise (total, 0.1, 3), false },
            { "white noise at -90 dBFS", whiteNoise (total, noise90, 4), false },
            { "50 Hz hum at -20 dBFS", tone (total, 50.0, fs, 0.1), false },
            { "a sweep over 100 Hz to 10 kHz",
              otherSweep (
                  [] (SweepParameters& q)
                  {
                      q.startFrequencyHz = 100.0;
                      q.endFrequencyHz = 10000.0;
                  }),
              false },
            { "a sweep half as long", otherSweep ([] (SweepParameters& q) { q.sweepTimeSec /= 2.0; }), false },
            { "a sweep twice as long", otherSweep ([] (SweepParameters& q) { q.sweepTimeSec *= 2.0; }), false },
            { "a sweep of the other type",
              otherSweep (
                  [] (SweepParameters& q)
                  {
                      q.sweepType = q.sweepType == FarinaEss ? NovakSss : FarinaEss;
                      q.fadeOutSec = 0.0;
                  }),
              false },
        };

        for (const auto& row : rows)
        {
            SCOPED_TRACE (juce::String (design.label) + ", " + row.label);
            ASSERT_EQ (row.recording.size(), total);
            const auto latency = findLatency (g, row.recording);
            const auto found = latency.has_value() && *latency >= 1;
            EXPECT_EQ (found, row.holdsTheSweep) << "latency " << latency.value_or (-1);
            if (row.holdsTheSweep)
            {
                EXPECT_EQ (latency.value_or (-1), delay);
            }

            // The amplitude calibration records one aligned sweep period.
            const auto start = row.holdsTheSweep ? delay : 0;
            const auto r = DeconvolutionAnalysis::buildDeconvolutionResult (g, row.recording.data() + start, length);
            const auto gain = DeconvolutionAnalysis::computeAmplitudeCalibrationGain (r);
            EXPECT_EQ (gain > 0.0f, row.holdsTheSweep) << "gain " << gain;
        }
    }
}

TEST (Deconvolution, MissingInverseGivesEmptyResponseWithCentres)
{
    Sweeps empty;
    empty.parameters = defaultParameters();
    empty.sweepSamples = 100;
    bool missing = false;
    const std::vector<float> capture (500, 0.1f);
    const auto r =
        DeconvolutionAnalysis::buildDeconvolutionResult (empty, capture.data(), (int) capture.size(), &missing);
    EXPECT_TRUE (missing);
    EXPECT_TRUE (r.hFull.empty());
    ASSERT_EQ (r.windows.size(), 7u);
    EXPECT_EQ (r.windows[1].center, 99);
    for (const auto& ir : r.harmonicIrs)
        EXPECT_TRUE (ir.empty());

    int latency = 0;
    EXPECT_EQ (DeconvolutionAnalysis::measureLatency (empty, capture.data(), (int) capture.size(), latency),
               DeconvolutionAnalysis::LatencySearch::inverseMissing);
}

//==============================================================================
namespace
{
/** Collects what the engine delivers on the message thread. */
struct CollectingListener final : ConvolutionEngine::Listener
{
    void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> r) override
    {
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        results.push_back (std::move (r));
    }
    void latencyCalibrationReady (int latency) override { latencies.push_back (latency); }
    void averageProgress (int periodsAveraged, int periodsPerResult) override
    {
        progress.add (juce::String (periodsAveraged) + "/" + juce::String (periodsPerResult));
    }

    std::vector<std::shared_ptr<const DeconvolutionResult>> results;
    std::vector<int> latencies;
    juce::StringArray progress;
};

template <typename Condition>
bool pumpUntil (Condition condition, int timeoutMs = 20000)
{
    return runMessageLoopUntil (condition, timeoutMs);
}

/** Waits for the slot to empty without running the message loop, so that what the worker
    posts stays queued; false after timeoutMs.
*/
bool waitUntilTaken (const std::atomic<juce::AudioBuffer<float>*>& slot, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (slot.load() != nullptr)
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

/** Hands a capture to the worker after the one it holds and waits, without running the
    message loop, until it takes it: the worker takes a capture only when done with the one
    before, so that one's delivery is queued by then. False after timeoutMs.
*/
bool waitUntilDeliveryQueued (std::atomic<juce::AudioBuffer<float>*>& slot, juce::AudioBuffer<float>& next,
                              int timeoutMs = 20000)
{
    if (! waitUntilTaken (slot, timeoutMs))
        return false;
    slot.store (&next);
    return waitUntilTaken (slot, timeoutMs);
}

class EngineThreadTest : public ::testing::Test
{
protected:
    EngineThreadTest()
    {
        engine.addListener (&listener);
        ConvolutionEngine::setErrorReporter ([this] (const juce::String& title, const juce::String& message)
                                             { errors.add (title + ": " + message); });
    }

    ~EngineThreadTest() override
    {
        ConvolutionEngine::setErrorReporter (nullptr);
        engine.removeListener (&listener);
    }

    void post (juce::AudioBuffer<float>& buffer) { ASSERT_EQ (slot.exchange (&buffer), nullptr); }

    /** A capture that outlives the engine, as the processor's blocks do. */
    juce::AudioBuffer<float>& bufferOf (const std::vector<float>& samples)
    {
        auto& b = captures.emplace_back (1, (int) samples.size());
        b.copyFrom (0, 0, samples.data(), (int) samples.size());
        return b;
    }

    bool slotTaken()
    {
        return pumpUntil ([this] { return slot.load() == nullptr; });
    }

    const Sweeps sweeps = SweepGenerator::generate (defaultParameters());
    std::list<juce::AudioBuffer<float>> captures;
    std::atomic<juce::AudioBuffer<float>*> slot { nullptr };
    CollectingListener listener;
    juce::StringArray errors;
    ConvolutionEngine engine { slot };
};
} // namespace

TEST_F (EngineThreadTest, MeasurementDeliversEveryCaptureOnTheMessageThread)
{
    engine.setGeneratedSweeps (sweeps);
    engine.setConvolutionRequested (true);
    auto& capture = bufferOf (sweepBuffer (sweeps));

    for (int i = 0; i < 3; ++i)
    {
        post (capture);
        ASSERT_TRUE (pumpUntil ([&] { return (int) listener.results.size() == i + 1; }));
    }

    const auto& r = *listener.results.back();
    EXPECT_EQ (r.isAmplitudeCalibration, 0);
    EXPECT_EQ (r.autoScaleViews, 0);
    EXPECT_EQ (r.hFull.size(), 48478u);
    EXPECT_TRUE (listener.latencies.empty());
}

TEST_F (EngineThreadTest, AnAverageOfNPeriodsArrivesOncePerNPeriodsAndRestartsOnEveryChange)
{
    engine.setGeneratedSweeps (sweeps);
    const auto length = sweeps.sweep.getNumSamples();
    const auto scaled = [&] (double gain) -> juce::AudioBuffer<float>&
    { return bufferOf (chain::apply (sweeps.sweep.getReadPointer (0), length, { gain })); };
    const auto expectMeanOfGain = [&] (const DeconvolutionResult& r, double gain)
    {
        // Deconvolution is linear: the mean of the periods is the analysis of their mean gain.
        const auto expected = analyse (sweeps, chain::apply (sweeps.sweep.getReadPointer (0), length, { gain }));
        ASSERT_EQ (r.hFull.size(), expected.hFull.size());
        for (size_t i = 0; i < r.hFull.size(); ++i)
            ASSERT_NEAR (r.hFull[i], expected.hFull[i], 1.0e-5) << "sample " << i;
        EXPECT_EQ (r.windows, expected.windows);
        ASSERT_EQ (r.harmonicIrs.size(), expected.harmonicIrs.size());
    };
    const auto feed = [&] (juce::AudioBuffer<float>& capture, const juce::String& progressAfter)
    {
        const auto before = (size_t) listener.progress.size();
        post (capture);
        ASSERT_TRUE (pumpUntil ([&] { return (size_t) listener.progress.size() == before + 1; }))
            << progressAfter.toStdString();
        EXPECT_EQ (listener.progress[listener.progress.size() - 1], progressAfter);
    };

    engine.setPeriodsPerResult (4);
    EXPECT_EQ (engine.getPeriodsPerResult(), 4);
    engine.setConvolutionRequested (true);
    feed (scaled (1.0), "1/4");
    feed (scaled (2.0), "2/4");
    feed (scaled (3.0), "3/4");
    EXPECT_TRUE (listener.results.empty()) << "a partial average was delivered";
    feed (scaled (6.0), "4/4");
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    expectMeanOfGain (*listener.results[0], 3.0);

    // Stopping drops the periods so far; the next run starts a new average.
    feed (scaled (10.0), "1/4");
    feed (scaled (10.0), "2/4");
    engine.setConvolutionRequested (false);
    engine.setConvolutionRequested (true);
    for (int i = 1; i <= 4; ++i)
        feed (scaled (1.0), juce::String (i) + "/4");
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 2; }));
    expectMeanOfGain (*listener.results[1], 1.0);

    // So does a new N, even the same one set again.
    feed (scaled (10.0), "1/4");
    engine.setPeriodsPerResult (4);
    feed (scaled (2.0), "1/4");
    engine.setPeriodsPerResult (2);
    feed (scaled (2.0), "1/2");
    feed (scaled (4.0), "2/2");
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 3; }));
    expectMeanOfGain (*listener.results[2], 3.0);

    // One period per result again: every capture is a result, with no progress.
    engine.setPeriodsPerResult (1);
    const auto progressBefore = (size_t) listener.progress.size();
    post (scaled (5.0));
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 4; }));
    expectMeanOfGain (*listener.results[3], 5.0);
    EXPECT_EQ ((size_t) listener.progress.size(), progressBefore);
    engine.setConvolutionRequested (false);

    // A calibration always takes one period.
    engine.setPeriodsPerResult (8);
    engine.setAmplitudeCalibrationRequested (true);
    post (scaled (1.0));
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 5; }));
    EXPECT_EQ (listener.results[4]->isAmplitudeCalibration, 1);
    EXPECT_EQ ((size_t) listener.progress.size(), progressBefore);
}

TEST_F (EngineThreadTest, TheSlotEmptiesOnlyOnceTheCaptureIsCopied)
{
    engine.setGeneratedSweeps (sweeps);
    engine.setConvolutionRequested (true);
    std::atomic<bool> taken { false };
    engine.setCaptureTakenHookForTesting (
        [&]
        {
            taken = true;
            juce::Thread::sleep (300); // a worker held up between taking and copying
        });

    auto& capture = bufferOf (sweepBuffer (sweeps));
    const auto wholeGain =
        DeconvolutionAnalysis::computeAmplitudeCalibrationGain (analyse (sweeps, sweepBuffer (sweeps)));
    post (capture);

    // As the audio thread does: the block is written over as soon as the slot is empty.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while (slot.load() != nullptr && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::yield();
    ASSERT_EQ (slot.load(), nullptr);
    EXPECT_TRUE (taken.load());
    capture.clear();

    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    EXPECT_NEAR (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (*listener.results[0]), wholeGain,
                 1e-4f * wholeGain)
        << "the analysis saw the rewritten block";
}

TEST_F (EngineThreadTest, AWithdrawnCaptureIsNeverAnalysed)
{
    engine.setGeneratedSweeps (sweeps);
    engine.setConvolutionRequested (true);
    std::atomic<bool> taken { false };
    engine.setCaptureTakenHookForTesting (
        [&]
        {
            taken = true;
            juce::Thread::sleep (300);
        });

    auto& capture = bufferOf (sweepBuffer (sweeps));
    post (capture);
    ASSERT_TRUE (pumpUntil ([&] { return taken.load(); }));

    // Returns once the worker is done with the block, which its owner may then reshape.
    engine.withdrawCapture();
    EXPECT_EQ (slot.load(), nullptr);
    capture.setSize (1, 16);
    capture.clear();

    pumpUntil ([] { return false; }, 500);
    EXPECT_TRUE (listener.results.empty()) << "a capture of an ended run was delivered";

    // The slot works as before afterwards.
    auto& next = bufferOf (sweepBuffer (sweeps));
    post (next);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    EXPECT_EQ (listener.results[0]->sweepTotalSamples, sweeps.sweep.getNumSamples());
}

TEST_F (EngineThreadTest, CaptureWithNoModeArmedIsDropped)
{
    engine.setGeneratedSweeps (sweeps);
    auto& capture = bufferOf (sweepBuffer (sweeps));
    post (capture);
    ASSERT_TRUE (slotTaken()) << "the idle worker still empties the slot within its 100 ms wait";
    pumpUntil ([] { return false; }, 300);
    EXPECT_TRUE (listener.results.empty());
}

TEST_F (EngineThreadTest, AmplitudeCalibrationSetsTheGainForLaterMeasurements)
{
    engine.setGeneratedSweeps (sweeps);
    const auto length = sweeps.sweep.getNumSamples();
    auto& quieter = bufferOf (chain::apply (sweeps.sweep.getReadPointer (0), length, { 0.5 }));

    const auto unityGain =
        DeconvolutionAnalysis::computeAmplitudeCalibrationGain (analyse (sweeps, sweepBuffer (sweeps)));

    engine.resetAmplitudeCalibration();
    engine.setAmplitudeCalibrationRequested (true);
    post (quieter);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    EXPECT_TRUE (engine.isAmplitudeCalibrated());
    EXPECT_NEAR (20.0 * std::log10 (engine.getCalibrationGain() / unityGain), 6.02, 0.01);
    EXPECT_EQ (listener.results[0]->isAmplitudeCalibration, 1);
    EXPECT_EQ (listener.results[0]->autoScaleViews, 1);
    EXPECT_NEAR (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (*listener.results[0]), 1.0f, 1e-4f);

    // The request is spent: the next capture is dropped unless a mode is armed again.
    engine.setConvolutionRequested (true);
    post (quieter);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 2; }));
    EXPECT_EQ (listener.results[1]->isAmplitudeCalibration, 0);
    EXPECT_NEAR (DeconvolutionAnalysis::computeAmplitudeCalibrationGain (*listener.results[1]), 1.0f, 1e-4f)
        << "the gain applies to measurements";
    EXPECT_NEAR (h1LevelAt (*listener.results[1], 1000.0), 0.0, 0.05) << "the calibrated chain reads 0 dB";
    engine.setConvolutionRequested (false);

    // Silence cannot be calibrated: the gain returns to unity and the result goes out unscaled.
    auto& silence = bufferOf (std::vector<float> ((size_t) length, 0.0f));
    engine.setAmplitudeCalibrationRequested (true);
    post (silence);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 3; }));
    EXPECT_FALSE (engine.isAmplitudeCalibrated());
    EXPECT_EQ (engine.getCalibrationGain(), 1.0f);
}

TEST_F (EngineThreadTest, LatencyCalibrationReportsOnceThenDisarms)
{
    engine.setGeneratedSweeps (sweeps);
    const auto length = sweeps.sweep.getNumSamples();
    auto& delayed = bufferOf (chain::apply (sweeps.sweep.getReadPointer (0), length, { 1.0 }, 250, 0.0, 2000));

    engine.setLatencyCalibrationRequested (true);
    post (delayed);
    ASSERT_TRUE (pumpUntil ([&] { return listener.latencies.size() == 1; }));
    EXPECT_EQ (listener.latencies[0], 250);

    post (delayed);
    ASSERT_TRUE (slotTaken());
    pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (listener.latencies.size(), 1u);
    EXPECT_TRUE (listener.results.empty());
}

TEST_F (EngineThreadTest, CalibrationsOfARecordingWithoutTheSweepFail)
{
    engine.setGeneratedSweeps (sweeps);
    const auto length = (size_t) sweeps.sweep.getNumSamples();
    auto& hum = bufferOf (tone (length + 2000, 50.0, 48000.0, 0.1));

    engine.setLatencyCalibrationRequested (true);
    post (hum);
    ASSERT_TRUE (pumpUntil ([&] { return listener.latencies.size() == 1; }));
    EXPECT_EQ (listener.latencies[0], 0) << "no latency found, as for silence";

    // A good calibration first, so that the failed one visibly takes it back.
    auto& loopBack = bufferOf (sweepBuffer (sweeps));
    engine.resetAmplitudeCalibration();
    engine.setAmplitudeCalibrationRequested (true);
    post (loopBack);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    ASSERT_TRUE (engine.isAmplitudeCalibrated());

    auto& noise = bufferOf (whiteNoise (length, 0.1, 7));
    engine.resetAmplitudeCalibration();
    engine.setAmplitudeCalibrationRequested (true);
    post (noise);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 2; }));
    EXPECT_FALSE (engine.isAmplitudeCalibrated());
    EXPECT_EQ (engine.getCalibrationGain(), 1.0f);
    EXPECT_EQ (listener.results[1]->isAmplitudeCalibration, 1) << "the result still goes out, unscaled";
}

TEST_F (EngineThreadTest, HandingOverAPairPreparesItsAnalysis)
{
    EXPECT_FALSE (engine.isAnalysisPrepared()) << "the default pair has no inverse to prepare";

    const Sweeps pairs[] = { sweeps, SweepGenerator::generate (novak (1.0)) };
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (pair.parameters.sweepType == NovakSss ? "Novak" : "Farina");
        engine.setGeneratedSweeps (pair);
        EXPECT_TRUE (engine.isAnalysisPrepared()) << "plans and inverse spectrum ready before the first capture";

        // Two captures through the prepared cache and its reused work buffer give what an
        // analysis from scratch gives, to the bit.
        const auto expected = analyse (pair, sweepBuffer (pair));
        auto& capture = bufferOf (sweepBuffer (pair));
        engine.setConvolutionRequested (true);
        const auto before = listener.results.size();
        for (size_t i = 1; i <= 2; ++i)
        {
            post (capture);
            ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == before + i; }));
            EXPECT_EQ (listener.results.back()->hFull, expected.hFull);
            EXPECT_EQ (listener.results.back()->harmonicSpectra, expected.harmonicSpectra);
        }
        engine.setConvolutionRequested (false);
        EXPECT_TRUE (engine.isAnalysisPrepared());
    }
}

// A pair handed over is prepared on the worker, not by the caller; a newer hand-over
// supersedes one still being prepared, and captures are analysed with the newest pair.
TEST_F (EngineThreadTest, AHandedOverPairIsPreparedOnTheWorker)
{
    juce::WaitableEvent preparing, release { true };
    std::atomic<juce::Thread::ThreadID> preparedOn { nullptr };
    engine.setPreparationHookForTesting (
        [&]
        {
            preparedOn = juce::Thread::getCurrentThreadId();
            preparing.signal();
            release.wait (20000);
        });

    const auto first = std::make_shared<const Sweeps> (SweepGenerator::generate (farina (1.0)));
    const auto second = std::make_shared<const Sweeps> (sweeps);
    const auto preparedBefore = engine.getPreparationCount();

    engine.handOverSweeps (first);
    EXPECT_FALSE (engine.isHandOverDone());
    ASSERT_TRUE (preparing.wait (20000)) << "the worker starts preparing by itself";
    EXPECT_NE (preparedOn.load(), juce::Thread::getCurrentThreadId());
    EXPECT_EQ (engine.getPreparationCount(), preparedBefore) << "the caller prepared nothing";

    engine.handOverSweeps (second); // while the first is still being prepared
    release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return engine.isHandOverDone(); }));
    engine.setPreparationHookForTesting ({}); // nothing is handed over now
    EXPECT_TRUE (engine.isAnalysisPrepared());

    const auto expected = analyse (*second, sweepBuffer (*second));
    engine.setConvolutionRequested (true);
    post (bufferOf (sweepBuffer (*second)));
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    engine.setConvolutionRequested (false);
    EXPECT_EQ (listener.results[0]->hFull, expected.hFull) << "analysed with the newer pair";
    EXPECT_EQ (listener.results[0]->parameters.sweepTimeSec, second->parameters.sweepTimeSec);
}

TEST_F (EngineThreadTest, MissingInverseRaisesTheConvolutionError)
{
    engine.setGeneratedSweeps (Sweeps {}); // the default pair holds no sweep and no inverse
    auto& capture = bufferOf (sweepBuffer (sweeps));

    engine.setLatencyCalibrationRequested (true);
    post (capture);
    ASSERT_TRUE (pumpUntil ([&] { return errors.size() == 1; }));
    EXPECT_EQ (
        errors[0],
        "Convolution Error: No valid inverse available for convolution. Please check sweep generation and calibration.");
    EXPECT_TRUE (listener.latencies.empty()) << "nothing is delivered and the request stays armed";

    engine.setLatencyCalibrationRequested (false);
    engine.setConvolutionRequested (true);
    post (capture);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1 && errors.size() == 2; }));
    EXPECT_TRUE (listener.results[0]->hFull.empty());
}

TEST_F (EngineThreadTest, RemovedListenerIsNotCalled)
{
    engine.setGeneratedSweeps (sweeps);
    engine.setConvolutionRequested (true);
    CollectingListener other;
    engine.addListener (&other);
    auto& capture = bufferOf (sweepBuffer (sweeps));
    post (capture);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
    EXPECT_EQ (other.results.size(), 1u);

    {
        CollectingListener shortLived;
        engine.addListener (&shortLived);
        post (capture);
        // The delivery is queued but has not run yet.
        auto& next = bufferOf (sweepBuffer (sweeps));
        ASSERT_TRUE (waitUntilDeliveryQueued (slot, next));
        engine.removeListener (&shortLived);
    }
    engine.removeListener (&other);
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 3; }));
    EXPECT_EQ (other.results.size(), 1u);
}

TEST (EngineLifetime, DeliveriesPostedBeforeDestructionDoNothing)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    juce::AudioBuffer<float> capture (g.sweep), next (g.sweep);
    std::atomic<juce::AudioBuffer<float>*> slot { nullptr };
    CollectingListener listener;

    {
        ConvolutionEngine engine (slot);
        engine.addListener (&listener);
        engine.setGeneratedSweeps (g);
        engine.setConvolutionRequested (true);
        slot.store (&capture);
        // The worker has analysed it; its delivery is queued, not yet run.
        ASSERT_TRUE (waitUntilDeliveryQueued (slot, next));
    }

    pumpUntil ([] { return false; }, 300);
    EXPECT_TRUE (listener.results.empty());
}

// A pair handed over just before the engine goes (a new design saved, then the window
// closed) may take its worker seconds to prepare on a loaded machine. The engine must wait
// for it: a worker stopped by force leaves its locks in use while the engine that owns them
// is torn down.
TEST (EngineLifetime, DestructionWaitsForAPairBeingPrepared)
{
    std::atomic<juce::AudioBuffer<float>*> slot { nullptr };
    std::atomic<bool> finished { false };
    juce::WaitableEvent entered;
    {
        ConvolutionEngine engine (slot);
        engine.setPreparationHookForTesting (
            [&]
            {
                entered.signal();
                juce::Thread::sleep (2500); // longer than any grace period a stop could give
                finished = true;
            });
        engine.handOverSweeps (std::make_shared<const Sweeps> (SweepGenerator::generate (defaultParameters())));
        ASSERT_TRUE (entered.wait (20000));
    }
    EXPECT_TRUE (finished.load()) << "the engine was destroyed while its worker was still preparing";
}

TEST (EngineLifetime, ReplacingTheSweepPairWhileAnalysingIsSafe)
{
    const auto short_ = SweepGenerator::generate (defaultParameters());
    auto longer = defaultParameters();
    longer.sweepTimeSec = 1.0;
    const auto long_ = SweepGenerator::generate (longer);
    juce::AudioBuffer<float> capture (short_.sweep);

    std::atomic<juce::AudioBuffer<float>*> slot { nullptr };
    CollectingListener listener;
    ConvolutionEngine engine (slot);
    engine.addListener (&listener);

    engine.setGeneratedSweeps (short_);
    engine.setConvolutionRequested (true);
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE (waitUntilTaken (slot));
        slot.store (&capture);
        engine.setGeneratedSweeps (i % 2 == 0 ? long_ : short_);
    }
    ASSERT_TRUE (pumpUntil ([&] { return listener.results.size() == 20; }));
    for (const auto& r : listener.results)
        EXPECT_TRUE (r->sweepTotalSamples == short_.sweep.getNumSamples()
                     || r->sweepTotalSamples == long_.sweep.getNumSamples());
    engine.removeListener (&listener);
}

TEST_F (EngineThreadTest, AnArmedWorkerSleepsWhileItWaitsForACapture)
{
    // Polling by spinning on yield took a whole core between captures, and on an EEVDF
    // scheduler pushed the worker back by a time slice per yield, so that under load a
    // handed-over block waited hundreds of milliseconds for it.
    const auto processTicks = []
    {
        const auto stat = juce::File ("/proc/self/stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        return fields[12].getLargeIntValue() + fields[13].getLargeIntValue(); // utime, stime
    };

    engine.setGeneratedSweeps (sweeps);
    engine.setConvolutionRequested (true);
    const auto before = processTicks();
    juce::Thread::sleep (1000);
    const auto used = processTicks() - before;
    EXPECT_LE (used, sysconf (_SC_CLK_TCK) / 5) << used << " ticks of CPU time in 1 s while armed and waiting";

    // Asleep, it still takes a capture at once.
    auto& capture = bufferOf (sweepBuffer (sweeps));
    post (capture);
    EXPECT_TRUE (slotTaken());
    EXPECT_TRUE (pumpUntil ([&] { return listener.results.size() == 1; }));
}
