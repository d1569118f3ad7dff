// The noise floor. A chain without distortion reads only its noise on the h2 curve, so the
// floor, read as h2 is read, must read the same; it lies before every harmonic, and there is
// none without room for it. The fast computation must read the same bits as the plain one,
// also when two threads make floors at once.

#include "AnalysisTestUtils.h"
#include "ChainSimulation.h"
#include "DeconvolutionAnalysis.h"
#include "DistortionTable.h"
#include "FrequencyGrid.h"
#include "HarmonicCurves.h"
#include "NoiseFloor.h"
#include "ResultSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using analysistest::analyse;
using analysistest::BandPowers;
using analysistest::designs;
using analysistest::sweepOf;
using analysistest::thirdOctaveBands;

namespace
{
/** The impulse of order k, by the windows' rule: ln k x T' / R x fs samples (rounded) before
    the linear one.
*/
int impulseIndex (const DeconvolutionResult& r, int order)
{
    const auto& p = r.parameters;
    const auto spacing = p.sweepTimeSec / std::log (p.endFrequencyHz / p.startFrequencyHz) * p.sampleRate;
    return r.linearPeakIndex - (int) std::round (std::log ((double) order) * spacing);
}

/** Where the noise is read, by its rule: as long as the h2 window (half the gap from the h2 to
    the h3 impulse less 3 samples, rounded down, on either side), ending where an h6 window cut
    as those of h2 .. h5 would begin (half the gap from h6 to h7 less 3, before h6).
*/
ExtractionWindow stretchByRule (const DeconvolutionResult& r)
{
    const auto length = 2 * ((impulseIndex (r, 2) - impulseIndex (r, 3) - 3) / 2);
    ExtractionWindow s;
    s.right =
        std::min (impulseIndex (r, 6) - (impulseIndex (r, 6) - impulseIndex (r, 7) - 3) / 2, (int) r.hFull.size());
    s.left = s.right - length;
    s.center = s.left + length / 2;
    return s;
}

/** The lowest frequency the whole stretch holds, by its rule: the inverse filter has swept up
    to f1 exp(R n / (T' fs)) at n samples before the linear impulse (the pre-silence left out).
*/
double lowestFrequencyByRule (const DeconvolutionResult& r, const ExtractionWindow& s)
{
    const auto& p = r.parameters;
    const auto spacing = p.sweepTimeSec / std::log (p.endFrequencyHz / p.startFrequencyHz) * p.sampleRate;
    const auto lag = (double) (r.linearPeakIndex - s.left) - std::round (p.preSilenceSec * p.sampleRate);
    return p.startFrequencyHz * std::exp (std::max (0.0, lag) / spacing);
}

/** The noise floor computed the plain way: the stretch cut and faded as a harmonic IR, the
    result's own transform and curves, and a binary search for each point's band.
*/
NoiseFloor plainNoiseFloor (const DeconvolutionResult& r)
{
    NoiseFloor floor;
    const auto s = stretchByRule (r);
    const auto length = s.right - s.left;
    if (length <= 0 || ! (r.sampleRateHz > 0.0))
        return floor;

    DeconvolutionResult probe;
    probe.sampleRateHz = r.sampleRateHz;
    probe.harmonicIrs.assign (2, {});
    auto& ir = probe.harmonicIrs[1];
    ir.assign (r.hFull.begin() + s.left, r.hFull.begin() + s.right);
    const auto fadeSamples = r.parameters.irWindowFadeSec * r.parameters.sampleRate;
    if (std::isfinite (fadeSamples) && fadeSamples > 0.0 && 2.0 * std::round (fadeSamples) <= (double) length)
        DeconvolutionAnalysis::applyWindowFades (
            ir, SweepGenerator::windowFade (r.parameters.sampleRate, r.parameters.irWindowFadeSec));
    probe.computeHarmonicSpectra();
    const auto curves = HarmonicCurves::compute (probe, 1);
    const auto& freqs = curves.frequencies[1];
    const auto& mags = curves.magnitudesDb[1];

    const auto n = freqs.size();
    std::vector<double> sums (n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        sums[i + 1] = sums[i] + (mags[i] > -199.0f ? std::pow (10.0, mags[i] / 10.0) : 0.0);

    const auto edge = std::pow (2.0, NoiseFloor::smoothingOctaves / 2.0);
    const auto lowest = lowestFrequencyByRule (r, s);
    const auto smoothUpTo = FrequencyGrid::highFrequencyLimit (r);
    const auto bandEnd = FrequencyGrid::bandHz (r).second;
    for (size_t i = 0; i < n; ++i)
    {
        const double f = freqs[i];
        if (f < lowest || f > bandEnd)
            continue;
        auto from = i, to = i + 1;
        if (f <= smoothUpTo)
        {
            from = (size_t) (std::lower_bound (freqs.begin(), freqs.end(), (float) std::max (lowest, f / edge))
                             - freqs.begin());
            to = std::max (
                i + 1, (size_t) (std::upper_bound (freqs.begin(), freqs.end(), (float) std::min (smoothUpTo, f * edge))
                                 - freqs.begin()));
        }
        const auto power = (sums[to] - sums[from]) / (double) (to - from);
        floor.frequencies.push_back ((float) f);
        floor.magnitudesDb.push_back (power > 1.0e-30 ? (float) (10.0 * std::log10 (power)) : noLevelDb);
    }
    return floor;
}
} // namespace

TEST (NoiseFloor, ReadsWhatTheH2CurveOfANoisyLinearChainReads)
{
    // The program's own designs at their default 5 ms window fade: below about 500 Hz the
    // h2 window also holds h1's tail, which is not noise, so the comparison starts there.
    // The 0.5 s sweeps give few bins per band at the bottom: 24 recordings keep the scatter
    // of the averages near 0.4 dB.
    constexpr unsigned recordings = 24;
    for (const auto& design : designs())
    {
        SCOPED_TRACE (design.label);
        const auto g = SweepGenerator::generate (design.parameters);
        BandPowers h2 (thirdOctaveBands (500.0, 10000.0)), floor (h2.bands);
        for (unsigned seed = 1; seed <= recordings; ++seed)
        {
            const auto r = analyse (
                g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0 }, 0, 1.0e-4, 0, seed));
            for (const auto& row : DistortionTable::compute (r).rows)
            {
                h2.add (row.frequencyHz, row.percent[2]);
                floor.add (row.frequencyHz, row.noisePercent);
            }
        }
        testutils::LargestError worst;
        for (size_t b = 0; b < h2.bands.size(); ++b)
        {
            worst.add (h2.db (b), floor.db (b));
            EXPECT_NEAR (h2.db (b), floor.db (b), 2.0) << "band from " << h2.bands[b].first << " Hz";
        }
        std::cout << "[ measured ] " << design.label << ": linear chain + noise, h2 and the floor within "
                  << worst.get() << " dB on third-octave averages 500 Hz .. 10 kHz" << std::endl;
    }
}

TEST (NoiseFloor, LiesBeforeEveryHarmonicOfAChainUpToTheSixthOrder)
{
    // 96 kHz and a band up to 8 kHz: even the sixth harmonic stays below the Nyquist
    // frequency, so every order is a clean impulse and nothing folds back.
    auto p = defaultParameters();
    p.sampleRate = 96000.0;
    p.endFrequencyHz = 8000.0;
    p.sweepTimeSec = 1.0;
    ASSERT_TRUE (p.isValid());
    const std::vector<double> polynomial { 1.0, 0.05, 0.03, 0.02, 0.01, 0.05 };
    const auto g = SweepGenerator::generate (p);
    const auto r = analyse (g, chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), polynomial));
    const auto A = std::pow (10.0, p.levelDbfs / 20.0);

    const auto s = NoiseFloor::stretch (r);
    ASSERT_GT (s.right, s.left);
    EXPECT_EQ (s.right - s.left, r.windows[2].right - r.windows[2].left) << "as long as the h2 window";
    EXPECT_LT (s.right, r.windows[6].center) << "before the h6 impulse";
    EXPECT_GT (s.left, 0);
    const auto rule = stretchByRule (r);
    EXPECT_EQ (s.left, rule.left);
    EXPECT_EQ (s.right, rule.right);

    const auto floor = NoiseFloor::compute (r);
    ASSERT_FALSE (floor.empty());
    const auto lowest = lowestFrequencyByRule (r, rule);
    EXPECT_NEAR (NoiseFloor::lowestFrequency (r, s), lowest, 1.0e-9 * lowest);
    EXPECT_NEAR (floor.frequencies.front(), lowest, 96000.0 / 4096.0);

    // With no noise at all the floor holds only what the deconvolution leaves: far below the
    // weakest order, the sixth, wherever the harmonics are resolved.
    const auto weakest = chain::theoryLevelDb (polynomial, A, 6);
    const auto table = DistortionTable::compute (r);
    double margin = 1000.0;
    size_t compared = 0;
    for (size_t i = 0; i < floor.frequencies.size(); ++i)
    {
        const double f = floor.frequencies[i];
        if (f < 2.0 * table.lowFrequencyLimitHz || f > table.highFrequencyLimitHz)
            continue;
        ASSERT_TRUE (std::isfinite (floor.magnitudesDb[i])) << f << " Hz"; // std::min would pass over a NaN
        margin = std::min (margin, weakest - (double) floor.magnitudesDb[i]);
        ++compared;
    }
    std::cout << "[ measured ] x + ... + 0.05 x^6 without noise: the floor lies " << margin << " dB or more below h6 ("
              << weakest << " dB) at " << compared << " points" << std::endl;
    EXPECT_GT (compared, (size_t) 500);
    EXPECT_GT (margin, 40.0);
}

TEST (NoiseFloor, WithoutRoomBeforeTheHarmonicsThereIsNone)
{
    const auto g = SweepGenerator::generate (defaultParameters());
    const auto whole = analyse (g, sweepOf (g));
    ASSERT_FALSE (NoiseFloor::compute (whole).empty());

    struct Row
    {
        const char* label;
        std::function<void (DeconvolutionResult&)> damage;
    };
    const Row rows[] {
        { "no windows", [] (DeconvolutionResult& r) { r.windows.clear(); } },
        { "no h2 window", [] (DeconvolutionResult& r) { r.windows[2].right = r.windows[2].left; } },
        { "hFull cut before the stretch", [] (DeconvolutionResult& r) { r.hFull.resize (1000); } },
        { "no band", [] (DeconvolutionResult& r) { r.parameters.endFrequencyHz = r.parameters.startFrequencyHz; } },
        { "no rate", [] (DeconvolutionResult& r) { r.sampleRateHz = 0.0; } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        auto r = whole;
        row.damage (r);
        EXPECT_TRUE (NoiseFloor::compute (r).empty());
        for (const auto& tableRow : DistortionTable::compute (r).rows)
            ASSERT_TRUE (std::isnan (tableRow.noisePercent));
    }
    EXPECT_EQ (NoiseFloor().levelAt (1000.0), noLevelDb);
}

// The floor and the summary's copy of it read the same bits as the plain computation, for
// stretches of several lengths, with and without fades, noise and a band that ends below
// half the rate.
TEST (NoiseFloor, EqualsThePlainComputationToTheBit)
{
    struct Row
    {
        const char* label;
        SweepParameters parameters;
    };
    auto novak = defaultParameters();
    novak.sweepType = NovakSss;
    novak.fadeOutSec = 0.0;
    auto fast = defaultParameters();
    fast.sampleRate = 96000.0;
    auto unfaded = defaultParameters();
    unfaded.irWindowFadeSec = 0.0;
    auto longer = defaultParameters();
    longer.sweepTimeSec = 2.0;
    longer.postSilenceSec = 0.2;
    auto cd = defaultParameters();
    cd.sampleRate = 44100.0;
    cd.endFrequencyHz = 16000.0;
    const Row rows[] = { { "Farina 48 kHz", defaultParameters() },
                         { "Novak 48 kHz", novak },
                         { "Farina 96 kHz", fast },
                         { "no window fade", unfaded },
                         { "2 s sweep", longer },
                         { "44.1 kHz, band to 16 kHz", cd } };

    for (const auto& row : rows)
        for (const auto noise : { 0.0, 1.0e-4 })
        {
            SCOPED_TRACE (std::string (row.label) + (noise > 0.0 ? ", noisy" : ", quiet"));
            const auto sweeps = SweepGenerator::generate (row.parameters);
            const auto recording = chain::apply (sweeps.sweep.getReadPointer (0), sweeps.sweep.getNumSamples(),
                                                 { 1.0, 0.01, 0.005 }, 0, noise);
            const auto r =
                DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, recording.data(), (int) recording.size());
            const auto want = plainNoiseFloor (r);
            ASSERT_FALSE (want.empty());

            // Twice: the second floor of the same size reuses what the first one kept.
            for (int pass = 0; pass < 2; ++pass)
            {
                const auto got = NoiseFloor::compute (r);
                EXPECT_EQ (got.frequencies, want.frequencies);
                EXPECT_EQ (got.magnitudesDb, want.magnitudesDb);
            }
            const auto summary = ResultSummary::make (r);
            EXPECT_EQ (summary->noiseFloor.frequencies, want.frequencies);
            EXPECT_EQ (summary->noiseFloor.magnitudesDb, want.magnitudesDb);
        }
}

// The engine's worker and any other thread make noise floors (a result's summary holds one)
// at the same time; each transform is planned once for the process and then run from every
// thread. Floors of different lengths made at once on two threads, which plan their
// transforms at the same moment, read the same bits as those made one after the other.
TEST (NoiseFloor, FloorsMadeOnTwoThreadsAtOnceAreThoseOfOneThread)
{
    auto fast = defaultParameters();
    fast.sampleRate = 96000.0;
    auto longer = defaultParameters();
    longer.sweepTimeSec = 2.0;
    std::vector<DeconvolutionResult> results;
    for (const auto& p : { fast, longer })
    {
        const auto g = SweepGenerator::generate (p);
        const auto recording =
            chain::apply (g.sweep.getReadPointer (0), g.sweep.getNumSamples(), { 1.0, 0.01 }, 0, 1.0e-4);
        results.push_back (
            DeconvolutionAnalysis::buildDeconvolutionResult (g, recording.data(), (int) recording.size()));
    }
    ASSERT_NE (NoiseFloor::stretch (results[0]).right - NoiseFloor::stretch (results[0]).left,
               NoiseFloor::stretch (results[1]).right - NoiseFloor::stretch (results[1]).left);

    constexpr int rounds = 20;
    std::array<std::vector<NoiseFloor>, 2> made;
    std::atomic<int> started { 0 };
    const auto work = [&] (size_t k)
    {
        // Both threads start together, so that they plan at the same moment.
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (started.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
            made[k].push_back (NoiseFloor::compute (results[k]));
    };
    std::thread first (work, 0), second (work, 1);
    first.join();
    second.join();

    for (size_t k = 0; k < 2; ++k)
    {
        SCOPED_TRACE (k == 0 ? "96 kHz" : "2 s sweep");
        const auto alone = NoiseFloor::compute (results[k]);
        ASSERT_FALSE (alone.empty());
        ASSERT_EQ (made[k].size(), (size_t) rounds);
        for (const auto& floor : made[k])
        {
            EXPECT_EQ (floor.frequencies, alone.frequencies);
            EXPECT_EQ (floor.magnitudesDb, alone.magnitudesDb);
        }
    }
}
