#include "NoiseFloor.h"

#include "Decibels.h"
#include "DeconvolutionAnalysis.h"
#include "FrequencyGrid.h"
#include "HarmonicCurves.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
/** What the floors computed on one thread keep: the transforms' plans (planning costs more
    than a transform of a stretch), the buffers and the last window fade, so that a floor
    allocates nothing but itself once the thread has made one of the same size. Per thread,
    so that no floor waits for another; the plans themselves are shared by the process.
*/
struct FloorWork
{
    AnalysisCache plans;
    std::vector<float> spectrum;
    std::vector<float> frequencies;
    std::vector<double> sums, values, scratch;
    std::vector<float> levels;
    std::vector<size_t> firsts, ends;
    double fadeRate = 0.0, fadeSec = 0.0;
    std::vector<float> fade;
    bool hasFade = false;

    const std::vector<float>& fadeFor (double sampleRate, double seconds)
    {
        if (! hasFade || fadeRate != sampleRate || fadeSec != seconds)
        {
            fade = SweepGenerator::windowFade (sampleRate, seconds);
            fadeRate = sampleRate;
            fadeSec = seconds;
            hasFade = true;
        }
        return fade;
    }

    static FloorWork& forThisThread()
    {
        auto& work = ofThisThread();
        if (work == nullptr)
            work = std::make_unique<FloorWork>();
        return *work;
    }

    static std::unique_ptr<FloorWork>& ofThisThread()
    {
        thread_local std::unique_ptr<FloorWork> work;
        return work;
    }
};
} // namespace

void NoiseFloor::releaseThreadWork() { FloorWork::ofThisThread().reset(); }

ExtractionWindow NoiseFloor::stretch (const DeconvolutionResult& r)
{
    const auto spacing = DeconvolutionAnalysis::samplesPerLnOrder (r.parameters);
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
    const auto spacing = DeconvolutionAnalysis::samplesPerLnOrder (r.parameters);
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

    // The same cut, fades, transform and decibels as the harmonics get (computeHarmonicSpectra,
    // HarmonicCurves::compute), point for point, without building a result for them.
    const auto order = DeconvolutionAnalysis::fftOrderFor (length);
    if (order < 0)
        return floor;
    const auto size = 1 << order;
    const auto M = size / 2; // points from the first bin up to half the sample rate
    if (M == 0)
        return floor; // a one-point transform holds only DC, which is never shown

    auto& work = FloorWork::forThisThread();
    work.spectrum.resize ((size_t) (2 * size));
    auto* x = work.spectrum.data();
    const auto* h = r.hFull.data() + s.left;
    std::copy (h, h + length, x);
    std::fill (x + length, x + size, 0.0f); // a real transform reads only the first size floats

    // The harmonics' fade is not applied to a window shorter than twice its length.
    const auto fadeSamples = r.parameters.irWindowFadeSec * r.parameters.sampleRate;
    if (std::isfinite (fadeSamples) && fadeSamples > 0.0 && 2.0 * std::round (fadeSamples) <= (double) length)
    {
        const auto& fade = work.fadeFor (r.parameters.sampleRate, r.parameters.irWindowFadeSec);
        const auto m = fade.size();
        if (m > 0 && (size_t) length >= 2 * m)
            for (size_t j = 0, tail = (size_t) length - m; j < m; ++j)
            {
                x[j] *= fade[j];
                x[tail + j] *= 1.0f - fade[j];
            }
    }

    // Only the bins up to half the sample rate are read: the mirrored half is not filled in.
    work.plans.fft (order).performRealOnlyForwardTransform (x, true);

    // Point i is bin i + 1.
    const auto n = (size_t) M;
    auto& freqs = work.frequencies;
    freqs.resize (n);
    const auto rate = (float) r.sampleRateHz, width = 2.0f * (float) M;
    for (size_t i = 0; i < n; ++i)
        freqs[i] = (float) (i + 1) * rate / width;

    // Power average over a sixth of an octave around each point, from running sums, over
    // the stretch of the band where the noise is smooth: from the lowest frequency the
    // stretch holds fully up to the start of the sweep's fade-out. Above that the noise falls
    // off a cliff, which any average would smear, so there each point stands alone.
    const auto edge = std::pow (2.0, smoothingOctaves / 2.0);
    const auto lowest = lowestFrequency (r, s);
    const auto smoothUpTo = FrequencyGrid::highFrequencyLimit (r);
    const auto bandEnd = FrequencyGrid::bandHz (r).second;

    // The floor's points are those from lowest to bandEnd, each averaged over the points
    // [first, end) of its band. Band edges only ever move up, so two indices walk them.
    size_t firstPoint = n, lastSum = 0;
    auto& firsts = work.firsts;
    auto& ends = work.ends;
    firsts.clear();
    ends.clear();
    size_t from = 0, above = 0;
    for (size_t i = 0; i < n; ++i)
    {
        const double f = freqs[i];
        if (f < lowest)
            continue;
        if (f > bandEnd)
            break; // the points ascend
        if (firstPoint == n)
            firstPoint = i;
        auto first = i, end = i + 1;
        if (f <= smoothUpTo)
        {
            const auto low = (float) std::max (lowest, f / edge), high = (float) std::min (smoothUpTo, f * edge);
            while (from < n && freqs[from] < low)
                ++from;
            while (above < n && ! (high < freqs[above]))
                ++above;
            first = from;
            end = std::max (i + 1, above);
        }
        firsts.push_back (first);
        ends.push_back (end);
        lastSum = std::max (lastSum, end);
    }
    if (firsts.empty())
        return floor;

    // Running sums of the points' powers, read back from their levels in dB as the curves
    // hold them. They always start at the first point (where they start shows in the last
    // bits of the floor) and go only as far as a band reads them. Done in passes, so that
    // the divisions of one point do not wait for the library calls of the one before.
    auto& levels = work.levels;
    auto& values = work.values;
    levels.resize (lastSum);
    values.resize (lastSum);
    for (size_t i = 0; i < lastSum; ++i)
    {
        const auto bin = i + 1;
        const double re = x[2 * bin], im = bin < n ? x[2 * bin + 1] : 0.0f;
        values[i] = bin < n ? re * re + im * im : re * re;
    }
    auto& scratch = work.scratch;
    scratch.resize (std::max (lastSum, firsts.size()));
    decibelsOfPowers (values.data(), lastSum, scratch.data(), levels.data());
    for (size_t i = 0; i < lastSum; ++i)
        values[i] = levels[i] / 10.0;
    auto& sums = work.sums;
    sums.resize (lastSum + 1);
    sums[0] = 0.0;
    for (size_t i = 0; i < lastSum; ++i)
        sums[i + 1] = sums[i] + (hasLevel (levels[i]) ? std::pow (10.0, values[i]) : 0.0);

    const auto count = firsts.size();
    values.resize (std::max (lastSum, count));
    for (size_t j = 0; j < count; ++j)
        values[j] = (sums[ends[j]] - sums[firsts[j]]) / (double) (ends[j] - firsts[j]);
    // The points are contiguous: from the first at or above lowest, up to bandEnd.
    floor.frequencies.assign (freqs.begin() + (std::ptrdiff_t) firstPoint,
                              freqs.begin() + (std::ptrdiff_t) (firstPoint + count));
    floor.magnitudesDb.resize (count);
    decibelsOfPowers (values.data(), count, scratch.data(), floor.magnitudesDb.data());
    return floor;
}

float NoiseFloor::levelAt (double frequencyHz) const
{
    size_t from = 0;
    return levelAt (frequencyHz, from);
}

float NoiseFloor::levelAt (double frequencyHz, size_t& from) const
{
    if (empty())
        return noLevelDb;
    const auto halfBin = frequencies.size() > 1 ? 0.5 * ((double) frequencies[1] - frequencies[0]) : 0.5;
    if (frequencyHz < frequencies.front() - halfBin || frequencyHz > frequencies.back() + halfBin)
        return noLevelDb;
    return levelAtAscending (frequencies, magnitudesDb, frequencyHz, from);
}
