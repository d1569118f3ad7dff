#include "ResultSummary.h"

#include "WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace
{
/** 10 log10 (p) for a power p above 1e-30, −200 for the others, as HarmonicCurves computes
    it, from the exponent and a short series for the mantissa instead of the library's
    log10: within 1e-4 dB (one float step at ±300 dB, far less where powers lie). Written
    without branches, so that a loop over it becomes vector code and a million bins cost
    about what a min/max pass over them does.
*/
ORV_INLINE_LOOP float decibelsOfPower (float p)
{
    constexpr float tenLog10Of2 = 3.01029995664f, twentyOverLn10 = 8.68588963807f;
    // Positive floats order as their bits do; negative ones, read as integers, lie below 0.
    constexpr int32_t quietestBits = 0x0da24260; // 1e-30f
    constexpr int32_t twoThirdsBits = 0x3f2aaaab;
    int32_t bits = 0;
    std::memcpy (&bits, &p, sizeof (bits));
    // p = 2^e m with m in [2/3, 4/3), where the series below needs few terms.
    const auto e = (bits - twoThirdsBits) >> 23;
    const auto mantissaBits = (int32_t) ((uint32_t) bits - ((uint32_t) e << 23));
    float m = 0.0f;
    std::memcpy (&m, &mantissaBits, sizeof (m));
    // ln m = 2 atanh s with s = (m − 1) / (m + 1) in [−1/5, 1/7]: the series to s^9 is exact
    // to 4e-9.
    const auto s = (m - 1.0f) / (m + 1.0f), s2 = s * s;
    const auto series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    const auto db = (float) e * tenLog10Of2 + twentyOverLn10 * s * series;
    // db is finite for every bit pattern; the choice is made on the bits, as a branch would
    // stop the loop's vectorising.
    const auto keep = (uint32_t) - (int32_t) (bits > quietestBits);
    const float floor = noLevelDb;
    uint32_t dbBits = 0, floorBits = 0;
    std::memcpy (&dbBits, &db, sizeof (dbBits));
    std::memcpy (&floorBits, &floor, sizeof (floorBits));
    const auto outBits = (dbBits & keep) | (floorBits & ~keep);
    float out = 0.0f;
    std::memcpy (&out, &outBits, sizeof (out));
    return out;
}

/** Points 0 .. M − 1 of a spectrum of M + 1 bins (2 M interleaved re/im floats and the
    real half-rate bin after them): point i is bin i + 1, DC is left out.
*/
ORV_INLINE_LOOP void decibelsOfBinsLoop (const float* bins, size_t M, float* out)
{
    for (size_t i = 1; i < M; ++i)
    {
        const auto re = bins[2 * i], im = bins[2 * i + 1];
        out[i - 1] = decibelsOfPower (re * re + im * im);
    }
    out[M - 1] = decibelsOfPower (bins[2 * M] * bins[2 * M]);
}

/** HarmonicCurves' frequencies of those points, to the bit: i × rate / (2 M). With M a
    power of two, as the transforms make it, dividing by 2 M is exactly multiplying by its
    inverse, which costs a fraction of a division.
*/
ORV_INLINE_LOOP void frequenciesOfBinsLoop (size_t M, float rate, float* out)
{
    // A 32-bit count converts to float in one vector instruction; M stays below 2^27.
    const auto points = (int32_t) M;
    const auto width = 2.0f * (float) M;
    if ((M & (M - 1)) == 0)
    {
        const auto inverse = 1.0f / width;
        for (int32_t i = 1; i <= points; ++i)
            out[i - 1] = (float) i * rate * inverse;
    }
    else
    {
        for (int32_t i = 1; i <= points; ++i)
            out[i - 1] = (float) i * rate / width;
    }
}

ORV_WIDE_VECTORS void decibelsOfBinsWide (const float* bins, size_t M, float* out)
{
    decibelsOfBinsLoop (bins, M, out);
}
void decibelsOfBinsPlain (const float* bins, size_t M, float* out) { decibelsOfBinsLoop (bins, M, out); }

ORV_WIDE_VECTORS void frequenciesOfBinsWide (size_t M, float rate, float* out) { frequenciesOfBinsLoop (M, rate, out); }
void frequenciesOfBinsPlain (size_t M, float rate, float* out) { frequenciesOfBinsLoop (M, rate, out); }

void decibelsOfBins (const float* bins, size_t M, float* out)
{
    if (wideVectorsAvailable())
        decibelsOfBinsWide (bins, M, out);
    else
        decibelsOfBinsPlain (bins, M, out);
}

void frequenciesOfBins (size_t M, float rate, float* out)
{
    if (wideVectorsAvailable())
        frequenciesOfBinsWide (M, rate, out);
    else
        frequenciesOfBinsPlain (M, rate, out);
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
    return powerToDb (power);
}
} // namespace

namespace
{
std::mutex& makeHookLock()
{
    static std::mutex m;
    return m;
}

std::function<void()>& makeHook()
{
    static std::function<void()> hook;
    return hook;
}
} // namespace

void ResultSummary::setMakeHookForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (makeHookLock());
    makeHook() = std::move (hook);
}

std::shared_ptr<const ResultSummary> ResultSummary::make (const DeconvolutionResult& result)
{
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> lock (makeHookLock());
        hook = makeHook();
    }
    if (hook)
        hook();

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
        decibelsOfBins (spectrum.data(), (size_t) M, mags.data());
        frequenciesOfBins ((size_t) M, (float) result.sampleRateHz, freqs.data());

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
