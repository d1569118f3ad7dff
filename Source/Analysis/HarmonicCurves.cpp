/*
 * Turns a result's harmonic spectra into per-order dB curves and reads levels off them. compute
 * converts each order's interleaved FFT output into bin magnitudes and frequencies, levelAt and
 * levelAtAscending pick the point nearest a target, harmonicLevels gathers order k at k x f, and
 * thdPercent combines those levels. The ascending search keeps a cursor held by the caller, so a
 * run of rising targets costs little.
 */
#include "HarmonicCurves.h"

#include <algorithm>
#include <cmath>

HarmonicCurves HarmonicCurves::compute (const DeconvolutionResult& result, int limit)
{
    HarmonicCurves curves;
    if (! (result.sampleRateHz > 0.0) || result.harmonicSpectra.empty())
        return curves;

    // A negative limit gives no orders, and entry 0 is never read.
    const auto orders = std::min ({ (int) result.harmonicSpectra.size() - 1, 6, std::max (limit, 0) });

    for (int k = 1; k <= orders; ++k)
    {
        const auto& spectrum = result.harmonicSpectra[(size_t) k];
        if (spectrum.empty())
            continue;

        // The spectrum holds 2 x Mfft floats, so half is Mfft and M = Mfft / 2 is the Nyquist bin.
        // Example: 16 floats give bins 0..4, with DC from [0], bins 1..3 from the re/im pairs and
        // Nyquist from the real value at [8].
        const auto half = (int) spectrum.size() / 2;
        const auto M = (int) spectrum.size() / 4;
        if (half == 0)
            continue;

        std::vector<float> mags ((size_t) M + 1, noLevelDb);
        mags[0] = powerToDb ((double) spectrum[0] * spectrum[0]);
        for (int i = 1; i < M; ++i)
        {
            const double re = spectrum[(size_t) (2 * i)], im = spectrum[(size_t) (2 * i + 1)];
            mags[(size_t) i] = powerToDb (re * re + im * im);
        }
        mags[(size_t) M] = powerToDb ((double) spectrum[(size_t) half] * spectrum[(size_t) half]);

        const auto K = (int) mags.size();
        std::vector<float> freqs ((size_t) K, 0.0f);
        if (K > 1)
            for (int i = 0; i < K; ++i)
                freqs[(size_t) i] = (float) i * (float) result.sampleRateHz / (2.0f * (float) (K - 1));

        // Bin 0 is DC at 0 Hz and is dropped. A spectrum of two or three floats leaves only that
        // bin, so its curve ends up empty.
        if (! freqs.empty() && freqs.front() == 0.0f)
        {
            freqs.erase (freqs.begin());
            mags.erase (mags.begin());
        }

        curves.frequencies[(size_t) k] = std::move (freqs);
        curves.magnitudesDb[(size_t) k] = std::move (mags);
    }

    return curves;
}

float levelAt (const std::vector<float>& frequencies, const std::vector<float>& magnitudes, double target)
{
    if (frequencies.empty() || magnitudes.empty() || frequencies.size() != magnitudes.size())
        return noLevelDb;
    if (frequencies.size() == 1)
        return magnitudes.front();

    size_t best = 0;
    auto bestDistance = std::abs (frequencies[0] - target);
    for (size_t i = 1; i < frequencies.size(); ++i)
    {
        const auto d = std::abs (frequencies[i] - target);
        // The strict comparison keeps the first of equally near points, and the linear scan needs
        // no ordering.
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return magnitudes[best];
}

float levelAtAscending (const std::vector<float>& frequencies, const std::vector<float>& magnitudes, double target)
{
    size_t from = 0;
    return levelAtAscending (frequencies, magnitudes, target, from);
}

float levelAtAscending (const std::vector<float>& frequencies, const std::vector<float>& magnitudes, double target,
                        size_t& from)
{
    if (frequencies.empty() || magnitudes.empty() || frequencies.size() != magnitudes.size())
        return noLevelDb;

    const auto n = frequencies.size();
    const auto below = [target] (float f) { return (double) f < target; };
    // Everything before from lies below an earlier target; a lower target starts over.
    auto lo = std::min (from, n);
    if (lo > 0 && ! below (frequencies[lo - 1]))
        lo = 0;
    auto hi = n;
    // Bins are mostly evenly spaced: a guess from the spacing between lo and the end lands on
    // the point or beside it, and galloping from the guess finds it in a few reads where a
    // bisection of the whole curve takes twenty, each a miss in a long curve.
    if (lo + 1 < n && below (frequencies[lo]))
    {
        const auto span = (double) frequencies[n - 1] - (double) frequencies[lo];
        const auto share = span > 0.0 ? (target - (double) frequencies[lo]) / span : 1.0;
        // NaN (an infinite target over an infinite span) guesses at lo, where a cast would be undefined.
        const auto guess = lo
                           + (size_t) std::clamp (std::isnan (share) ? 0.0 : share * (double) (n - 1 - lo), 0.0,
                                                  (double) (n - 1 - lo));
        // A guess under the target moves lo past it and leaves the upper bound to the upward
        // gallop. Otherwise the guess becomes hi and the gallop runs downwards from it.
        if (below (frequencies[guess]))
        {
            lo = guess + 1;
        }
        else
        {
            hi = guess;
            for (size_t step = 1; hi > lo; step *= 2)
            {
                const auto probe = hi - std::min (step, hi - lo);
                if (below (frequencies[probe]))
                {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
            }
        }
    }
    // hi still at n means no upper bound is known yet, so gallop up from lo, doubling the step
    // until a point at or above the target bounds the range.
    if (hi == n)
    {
        hi = lo;
        for (size_t step = 1; hi < n && below (frequencies[hi]); step *= 2)
        {
            lo = hi + 1;
            hi = lo + step;
        }
        hi = std::min (hi, n);
    }
    // Example: points 100, 200, ..., 1000 Hz, from = 0, target 450 Hz. The guess is floor(350 /
    // 900 x 9) = 3, and 400 Hz lies below, so lo = 4. 500 Hz bounds it at once, so above = 4. 400
    // and 500 Hz are equally near, so magnitudes[3] is returned and from becomes 4.
    const auto above = (size_t) (std::partition_point (frequencies.begin() + (std::ptrdiff_t) lo,
                                                       frequencies.begin() + (std::ptrdiff_t) hi, below)
                                 - frequencies.begin());
    from = above;

    // Only the neighbours of the target can be nearest; of two equally near, the lower.
    if (above == 0)
        return magnitudes.front();
    if (above == n)
        return magnitudes.back();
    const auto lower = above - 1;
    return std::abs (frequencies[lower] - target) <= std::abs (frequencies[above] - target) ? magnitudes[lower]
                                                                                            : magnitudes[above];
}

std::array<float, 7> harmonicLevels (const HarmonicCurves& curves, int maxOrder, double fundamentalHz)
{
    std::array<float, 7> levels;
    levels.fill (noLevelDb);
    const auto c = std::clamp (maxOrder, 1, 6);
    for (int k = 1; k <= c; ++k)
        if (! curves.magnitudesDb[(size_t) k].empty())
            levels[(size_t) k] =
                levelAt (curves.frequencies[(size_t) k], curves.magnitudesDb[(size_t) k], k * fundamentalHz);
    return levels;
}

double thdPercent (const std::array<float, 7>& levels)
{
    double power = 0.0;
    for (int k = 2; k <= 6; ++k)
        if (hasLevel (levels[(size_t) k]))
            power += std::pow (10.0, levels[(size_t) k] / 10.0);

    // The orders' powers add, so the THD is their root sum over h1's amplitude: h1 at 0 dB with h2
    // and h3 at -40 dB gives sqrt(2e-4) x 100 = 1.41 %. A NaN h1 fails the test and gives 0.
    const auto fundamental = std::pow (10.0, levels[1] / 20.0);
    return fundamental > 0.0 ? std::sqrt (power) * 100.0 / fundamental : 0.0;
}
