#include "ResultSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** 10 log10 (p) of every power p above 1e-30, −200 for the others, as HarmonicCurves
    computes it, from the exponent and a short series for the mantissa instead of the
    library's log10: within 1e-4 dB. Written without branches, so that the compiler can turn
    it into vector code and a million bins cost about what a min/max pass over them does.
*/
void decibelsOfPowers (float* values, size_t count)
{
    constexpr float ln2 = 0.69314718f, tenOverLn10 = 4.34294482f;
    // Positive floats order as their bits do; negative ones have the sign bit set.
    const float quietest = 1.0e-30f;
    int32_t quietestBits = 0;
    std::memcpy (&quietestBits, &quietest, sizeof (quietestBits));
    const float floor = noLevelDb;
    uint32_t floorBits = 0;
    std::memcpy (&floorBits, &floor, sizeof (floorBits));
    for (size_t i = 0; i < count; ++i)
    {
        const auto p = values[i];
        uint32_t bits = 0;
        std::memcpy (&bits, &p, sizeof (bits));
        const auto exponent = (float) ((int) ((bits >> 23) & 0xffu) - 127);
        const auto mantissaBits = (bits & 0x007fffffu) | 0x3f800000u; // the mantissa, in [1, 2)
        float m = 0.0f;
        std::memcpy (&m, &mantissaBits, sizeof (m));
        // ln m = 2 atanh s with s = (m − 1) / (m + 1) in [0, 1/3]: the series to s^13 is
        // exact to 1e-7.
        const auto s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
        const auto series =
            1.0f
            + s2
                  * (1.0f / 3.0f
                     + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f + s2 * (1.0f / 11.0f + s2 / 13.0f)))));
        const auto db = tenOverLn10 * (2.0f * s * series + exponent * ln2);
        // db is finite for every bit pattern; the choice is made on the bits (all ones when p
        // lies above the quietest power), as a comparison would stop the loop's vectorising.
        const auto above = (int64_t) (int32_t) bits - (int64_t) quietestBits - 1;
        const auto keep = (uint32_t) ~(above >> 63);
        uint32_t dbBits = 0;
        std::memcpy (&dbBits, &db, sizeof (dbBits));
        const auto outBits = (dbBits & keep) | (floorBits & ~keep);
        std::memcpy (&values[i], &outBits, sizeof (outBits));
    }
}

/** HarmonicCurves' level of spectrum bin b (of M + 1 magnitude points), exactly. */
float exactDecibels (const std::vector<float>& spectrum, int bin, int M)
{
    const auto half = (int) spectrum.size() / 2;
    double power = 0.0;
    if (bin == 0)
        power = (double) spectrum[0] * spectrum[0];
    else if (bin == M)
        power = (double) spectrum[(size_t) half] * spectrum[(size_t) half];
    else
    {
        const double re = spectrum[(size_t) (2 * bin)], im = spectrum[(size_t) (2 * bin + 1)];
        power = re * re + im * im;
    }
    return power > 1e-30 ? (float) (10.0 * std::log10 (power)) : noLevelDb;
}
} // namespace

std::shared_ptr<const ResultSummary> ResultSummary::make (const DeconvolutionResult& result)
{
    std::shared_ptr<ResultSummary> s (new ResultSummary());
    s->levels.fill (noLevelDb);

    // The points of HarmonicCurves::compute (result, 6), with the fast decibels.
    const auto orders = result.sampleRateHz > 0.0 ? std::min ((int) result.harmonicSpectra.size() - 1, 6) : 0;
    for (int k = 1; k <= orders; ++k)
    {
        const auto& spectrum = result.harmonicSpectra[(size_t) k];
        const auto half = (int) spectrum.size() / 2, M = (int) spectrum.size() / 4;
        if (spectrum.empty() || half == 0 || M == 0)
            continue; // one point at 0 Hz at most, which is never plotted

        // Point 0 (DC) is dropped: point i here is bin i + 1.
        auto& mags = s->curves.magnitudesDb[(size_t) k];
        auto& freqs = s->curves.frequencies[(size_t) k];
        mags.resize ((size_t) M);
        freqs.resize ((size_t) M);
        const auto* bins = spectrum.data();
        for (int i = 1; i < M; ++i)
            mags[(size_t) (i - 1)] = bins[2 * i] * bins[2 * i] + bins[2 * i + 1] * bins[2 * i + 1];
        mags[(size_t) (M - 1)] = bins[half] * bins[half];
        decibelsOfPowers (mags.data(), mags.size());
        const auto rate = (float) result.sampleRateHz, width = 2.0f * (float) M;
        for (int i = 1; i <= M; ++i)
            freqs[(size_t) (i - 1)] = (float) i * rate / width;

        s->magnitudeSummaries[(size_t) k] = MinMaxPyramid (mags.data(), mags.size());

        // The level at k × 1 kHz as levelAt finds it (the nearest point, the first of two
        // equally near), computed exactly.
        const auto target = k * 1000.0;
        auto i = (size_t) (std::lower_bound (freqs.begin(), freqs.end(), (float) target) - freqs.begin());
        if (i == freqs.size() || (i > 0 && std::abs (freqs[i - 1] - target) <= std::abs (freqs[i] - target)))
            i = i > 0 ? i - 1 : 0;
        s->levels[(size_t) k] = exactDecibels (spectrum, (int) i + 1, M);
    }
    s->impulseSummary = MinMaxPyramid (result.hFull.data(), result.hFull.size());
    s->noiseFloor = NoiseFloor::compute (result);

    s->impulseData = result.hFull.data();
    s->impulseSize = result.hFull.size();
    for (size_t k = 0; k < 7 && k < result.harmonicSpectra.size(); ++k)
    {
        s->spectrumData[k] = result.harmonicSpectra[k].data();
        s->spectrumSize[k] = result.harmonicSpectra[k].size();
    }
    return s;
}

bool ResultSummary::describes (const DeconvolutionResult& result) const
{
    if (result.hFull.data() != impulseData || result.hFull.size() != impulseSize
        || result.harmonicSpectra.size() > spectrumData.size())
        return false;
    for (size_t k = 0; k < 7; ++k)
    {
        const auto* data = k < result.harmonicSpectra.size() ? result.harmonicSpectra[k].data() : nullptr;
        const auto size = k < result.harmonicSpectra.size() ? result.harmonicSpectra[k].size() : 0;
        if (data != spectrumData[k] || size != spectrumSize[k])
            return false;
    }
    return true;
}
