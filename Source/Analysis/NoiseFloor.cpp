#include "NoiseFloor.h"

#include "CurveExport.h"
#include "DeconvolutionAnalysis.h"
#include "DistortionTable.h"
#include "HarmonicCurves.h"

#include <algorithm>
#include <cmath>

namespace
{
/** T fs / R: samples per unit of ln(order) between the harmonic impulses; 0 when unusable. */
double samplesPerLnOrder (const DeconvolutionResult& r)
{
    const auto& p = r.parameters;
    const auto R = std::log (p.endFrequencyHz / p.startFrequencyHz);
    const auto spacing = p.sweepTimeSec / R * p.sampleRate;
    return std::isfinite (spacing) && spacing > 0.0 ? spacing : 0.0;
}
} // namespace

ExtractionWindow NoiseFloor::stretch (const DeconvolutionResult& r)
{
    const auto spacing = samplesPerLnOrder (r);
    if (r.windows.size() < 7 || ! (spacing > 0.0) || r.hFull.empty())
        return {};

    const auto& h2 = r.windows[2];
    const auto length = h2.right - h2.left;
    if (length <= 0)
        return {};

    // The impulses as the windows place them; h7 the same way.
    // Before h7 there is no room for a stretch as long as the h2 window.
    const auto c6 = r.windows[6].center;
    const auto c7 = (double) r.windows[1].center - std::round (std::log (7.0) * spacing);
    if (! (c7 >= 0.0 && c7 < (double) c6))
        return {};
    const auto half = std::max (0, c6 - (int) c7 - 3) / 2;

    ExtractionWindow s;
    s.right = std::min (c6 - half, (int) r.hFull.size());
    s.left = s.right - length;
    s.center = s.left + length / 2;
    if (s.left < 0)
        return {};
    return s;
}

double NoiseFloor::lowestFrequency (const DeconvolutionResult& r, const ExtractionWindow& s)
{
    const auto& p = r.parameters;
    const auto spacing = samplesPerLnOrder (r);
    if (! (spacing > 0.0) || r.windows.size() < 2)
        return 0.0;

    const auto pre = std::round (p.preSilenceSec * p.sampleRate);
    const auto lag = (double) r.windows[1].center - (double) s.left - (std::isfinite (pre) ? pre : 0.0);
    return p.startFrequencyHz * std::exp (std::max (0.0, lag) / spacing);
}

NoiseFloor NoiseFloor::compute (const DeconvolutionResult& r)
{
    NoiseFloor floor;
    const auto s = stretch (r);
    const auto length = s.right - s.left;
    if (length <= 0 || ! (r.sampleRateHz > 0.0))
        return floor;

    // The same cut, fades and transform as the harmonics get, through the result's own code.
    DeconvolutionResult probe;
    probe.sampleRateHz = r.sampleRateHz;
    probe.harmonicIrs.assign (2, {});
    auto& ir = probe.harmonicIrs[1];
    ir.assign (r.hFull.begin() + s.left, r.hFull.begin() + s.right);

    // The harmonics' fade is not applied to a window shorter than twice its length.
    const auto fadeSamples = r.parameters.irWindowFadeSec * r.parameters.sampleRate;
    if (std::isfinite (fadeSamples) && fadeSamples > 0.0 && 2.0 * std::round (fadeSamples) <= (double) length)
        DeconvolutionAnalysis::applyWindowFades (
            ir, SweepGenerator::windowFade (r.parameters.sampleRate, r.parameters.irWindowFadeSec));

    probe.computeHarmonicSpectra();
    auto curves = HarmonicCurves::compute (probe, 1);
    const auto& freqs = curves.frequencies[1];
    const auto& mags = curves.magnitudesDb[1];
    if (freqs.empty() || freqs.size() != mags.size())
        return floor;

    // Power average over a sixth of an octave around each point, from running sums, over
    // the stretch of the band where the noise is smooth: from the lowest frequency the
    // stretch holds fully up to the start of the sweep's fade-out. Above that the noise falls
    // off a cliff, which any average would smear, so there each point stands alone.
    const auto n = freqs.size();
    std::vector<double> sums (n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        sums[i + 1] = sums[i] + (mags[i] > -199.0f ? std::pow (10.0, mags[i] / 10.0) : 0.0);

    const auto edge = std::pow (2.0, smoothingOctaves / 2.0);
    const auto lowest = lowestFrequency (r, s);
    const auto smoothUpTo = DistortionTable::highFrequencyLimit (r);
    const auto bandEnd = csvBandHz (r).second;
    const auto indexAbove = [&freqs] (double f)
    { return (size_t) (std::upper_bound (freqs.begin(), freqs.end(), (float) f) - freqs.begin()); };
    const auto indexFrom = [&freqs] (double f)
    { return (size_t) (std::lower_bound (freqs.begin(), freqs.end(), (float) f) - freqs.begin()); };

    for (size_t i = 0; i < n; ++i)
    {
        const double f = freqs[i];
        if (f < lowest || f > bandEnd)
            continue;
        auto from = i, to = i + 1;
        if (f <= smoothUpTo)
        {
            from = indexFrom (std::max (lowest, f / edge));
            to = std::max (i + 1, indexAbove (std::min (smoothUpTo, f * edge)));
        }
        const auto power = (sums[to] - sums[from]) / (double) (to - from);
        floor.frequencies.push_back ((float) f);
        floor.magnitudesDb.push_back (power > 1.0e-30 ? (float) (10.0 * std::log10 (power)) : noLevelDb);
    }
    return floor;
}

float NoiseFloor::levelAt (double frequencyHz) const
{
    if (empty())
        return noLevelDb;
    const auto halfBin = frequencies.size() > 1 ? 0.5 * ((double) frequencies[1] - frequencies[0]) : 0.5;
    if (frequencyHz < frequencies.front() - halfBin || frequencyHz > frequencies.back() + halfBin)
        return noLevelDb;
    return levelAtAscending (frequencies, magnitudesDb, frequencyHz);
}
