#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace
{
/** Sums of a window [lo, end) over non-negative values whose both edges only move up, in
    amortised constant time per step and without subtraction: the window is a front part,
    whose suffix sums are taken once when the front runs out, and a back part summed as it
    grows. A difference of two prefix sums would lose a band 150 dB below the bins before it.
*/
class RisingWindowSum
{
public:
    explicit RisingWindowSum (const std::vector<double>& v)
        : values (v)
        , suffix (v.size(), 0.0)
    {
    }

    double sum (size_t lo, size_t end)
    {
        if (lo >= frontEnd)
        {
            double s = 0.0;
            for (auto i = end; i-- > lo;)
                suffix[i] = (s += values[i]);
            frontEnd = backEnd = end;
            back = 0.0;
            return suffix[lo];
        }

        for (; backEnd < end; ++backEnd)
            back += values[backEnd];
        return suffix[lo] + back;
    }

private:
    const std::vector<double>& values;
    std::vector<double> suffix;
    size_t frontEnd = 0, backEnd = 0;
    double back = 0.0;
};

double toPower (float db) { return db > noLevelDb ? std::pow (10.0, (double) db / 10.0) : 0.0; }
} // namespace

namespace Smoothing
{
bool isFraction (int n) { return std::find (fractions.begin(), fractions.end(), n) != fractions.end(); }

std::vector<double> powerMeanAt (const std::vector<double>& binHz, const std::vector<double>& power,
                                 const std::vector<double>& targetsHz, int fraction)
{
    std::vector<double> means (targetsHz.size(), 0.0);
    const auto n = std::min (binHz.size(), power.size());
    if (n == 0)
        return means;

    const auto below = fraction >= 1 ? std::pow (2.0, -0.5 / fraction) : 1.0;
    const auto above = 1.0 / below;
    RisingWindowSum window (power);
    size_t lo = 0, end = 0; // the band is [lo, end)

    for (size_t i = 0; i < targetsHz.size(); ++i)
    {
        const auto f = targetsHz[i];
        if (! (f > 0.0))
            continue;

        while (lo < n && binHz[lo] < f * below)
            ++lo;
        end = std::max (end, lo);
        while (end < n && binHz[end] <= f * above)
            ++end;

        if (lo < end)
        {
            means[i] = window.sum (lo, end) / (double) (end - lo);
            continue;
        }

        // No bin in the band: the nearest one, the lower of two equally near.
        auto nearest = std::min (lo, n - 1);
        if (lo > 0 && (lo == n || f - binHz[lo - 1] <= binHz[lo] - f))
            nearest = lo - 1;
        means[i] = power[nearest];
    }
    return means;
}

std::vector<float> smoothLevelsDb (const std::vector<float>& frequencies, const std::vector<float>& levelsDb,
                                   int fraction)
{
    const std::vector<double> hz (frequencies.begin(), frequencies.end());
    std::vector<double> power (levelsDb.size());
    std::transform (levelsDb.begin(), levelsDb.end(), power.begin(), toPower);

    const auto means = powerMeanAt (hz, power, hz, fraction);
    std::vector<float> smoothed (means.size());
    std::transform (means.begin(), means.end(), smoothed.begin(), powerToDb);
    return smoothed;
}

HarmonicCurves smoothCurves (const HarmonicCurves& curves, int fraction)
{
    HarmonicCurves smoothed;
    for (size_t k = 0; k < curves.magnitudesDb.size(); ++k)
    {
        smoothed.frequencies[k] = curves.frequencies[k];
        smoothed.magnitudesDb[k] = smoothLevelsDb (curves.frequencies[k], curves.magnitudesDb[k], fraction);
    }
    return smoothed;
}

std::vector<float> spectrumLevelsDb (const std::vector<float>& spectrum, double sampleRateHz,
                                     const std::vector<double>& frequenciesHz, int fraction)
{
    const auto bins = spectrum.size() / 2;
    if (spectrum.size() < 4 || ! (sampleRateHz > 0.0))
        return std::vector<float> (frequenciesHz.size(), noLevelDb);

    // Bins 0 .. M/2: the non-negative frequencies of the real IR's M-point transform.
    const auto count = bins / 2 + 1;
    std::vector<double> hz (count), power (count);
    for (size_t b = 0; b < count; ++b)
    {
        const double re = spectrum[2 * b], im = spectrum[2 * b + 1];
        hz[b] = (double) b * sampleRateHz / (double) bins;
        power[b] = re * re + im * im;
    }

    const auto means = powerMeanAt (hz, power, frequenciesHz, fraction);
    std::vector<float> levels (means.size());
    std::transform (means.begin(), means.end(), levels.begin(), powerToDb);
    return levels;
}

juce::String describe (int fraction)
{
    return fraction >= 1 ? "1/" + juce::String (fraction) + " octave" : juce::String ("none");
}
} // namespace Smoothing
