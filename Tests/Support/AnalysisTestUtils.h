#pragma once

#include "ChainSimulation.h"
#include "DeconvolutionAnalysis.h"
#include "SweepGenerator.h"
#include "TestUtils.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <utility>
#include <vector>

/** Sweep designs, simulated chains and their closed-form answers, shared by the tests of the
    analysis, of the export and of kalvor, so that each reads its chain against the same theory.
*/
namespace analysistest
{
using Sweeps = SweepGenerator::GeneratedSweeps;

inline SweepParameters farina (double seconds)
{
    auto p = defaultParameters();
    p.sweepTimeSec = seconds;
    return p;
}

inline SweepParameters novak (double seconds)
{
    auto p = farina (seconds);
    p.sweepType = NovakSss;
    p.fadeOutSec = 0.0;
    return p;
}

inline SweepParameters withPostSilence (SweepParameters p, double seconds)
{
    p.postSilenceSec = seconds;
    return p;
}

struct Design
{
    const char* label;
    SweepParameters parameters;
    juce::StringArray options; // the same sweep as kalvor options
    double flatFromHz; // below, the h1 window's end (the post-silence) cuts the low-frequency tail of h1
};

inline const std::vector<Design>& designs()
{
    static const std::vector<Design> list {
        { "Farina 0.5 s", farina (0.5), {}, 200.0 },
        { "Novak 0.5 s", novak (0.5), { "--type", "novak", "--fade-out-sec", "0" }, 200.0 },
        { "Farina 2 s, 0.2 s post-silence",
          withPostSilence (farina (2.0), 0.2),
          { "--sweep-sec", "2", "--post-silence-sec", "0.2" },
          50.0 },
    };
    return list;
}

inline std::vector<float> sweepOf (const Sweeps& g)
{
    return { g.sweep.getReadPointer (0), g.sweep.getReadPointer (0) + g.sweep.getNumSamples() };
}

/** H(f) = 1 / (1 + j f / fc), applied exactly in the frequency domain (zero-padded, so no wrap). */
inline std::complex<double> lowPassResponse (double f, double cornerHz)
{
    return 1.0 / std::complex<double> (1.0, f / cornerHz);
}

inline std::vector<float> lowPass (const std::vector<float>& x, double cornerHz, double sampleRate)
{
    return chain::filtered (
        x, [cornerHz] (double f) { return lowPassResponse (f, cornerHz); }, sampleRate);
}

inline DeconvolutionResult analyse (const Sweeps& g, const std::vector<float>& capture)
{
    return DeconvolutionAnalysis::buildDeconvolutionResult (g, capture.data(), (int) capture.size());
}

/** The largest distance, wrapped to +-180 degrees, of the phases from the expected ones
    between fromHz and toHz, with the number of points compared.
*/
inline testutils::LargestError maxPhaseError (const std::vector<double>& frequencies, const std::vector<double>& phases,
                                              double fromHz, double toHz,
                                              const std::function<double (double)>& expected)
{
    testutils::LargestError worst;
    for (size_t i = 0; i < frequencies.size(); ++i)
        if (frequencies[i] >= fromHz && frequencies[i] <= toHz)
        {
            auto d = std::fmod (phases[i] - expected (frequencies[i]), 360.0);
            d = d > 180.0 ? d - 360.0 : (d <= -180.0 ? d + 360.0 : d);
            worst.add (d);
        }
    return worst;
}

/** THD in percent and per order of a chain whose harmonic k at k x f has the amplitude
    amplitudes[k] x |H(k f)|, counting only orders that lie inside the band.
*/
struct Theory
{
    std::array<double, 7> percent {};
    double thd = 0.0;
};

inline Theory theoryAt (const std::vector<double>& coefficients, double A, double f, double bandEnd,
                        const std::function<double (double)>& magnitude)
{
    Theory t;
    const auto fundamental = std::abs (chain::harmonicAmplitude (coefficients, A, 1)) * magnitude (f);
    double power = 0.0;
    for (int k = 2; k <= 6; ++k)
    {
        if (k * f > bandEnd)
            continue;
        const auto p =
            100.0 * std::abs (chain::harmonicAmplitude (coefficients, A, k)) * magnitude (k * f) / fundamental;
        t.percent[(size_t) k] = p;
        power += p * p;
    }
    t.thd = std::sqrt (power);
    return t;
}

inline const std::vector<double> polynomial { 1.0, 0.05, 0.03, 0.02, 0.01 }; // h2..h5, THD near 3 %

/** Third-octave-wide bands tiling fromHz..toHz exactly (15 from 300 Hz to 10 kHz). */
inline std::vector<std::pair<double, double>> thirdOctaveBands (double fromHz, double toHz)
{
    const auto count = std::max (1, (int) std::lround (3.0 * std::log2 (toHz / fromHz)));
    std::vector<std::pair<double, double>> bands;
    for (int b = 0; b < count; ++b)
        bands.emplace_back (fromHz * std::pow (toHz / fromHz, (double) b / count),
                            fromHz * std::pow (toHz / fromHz, (double) (b + 1) / count));
    return bands;
}

/** Mean squares of percent values per band, gathered over any number of recordings. */
struct BandPowers
{
    explicit BandPowers (std::vector<std::pair<double, double>> b)
        : bands (std::move (b))
        , sums (bands.size(), 0.0)
        , counts (bands.size(), 0)
    {
    }

    void add (double frequency, double percent)
    {
        for (size_t b = 0; b < bands.size(); ++b)
            if (frequency >= bands[b].first && frequency < bands[b].second && ! std::isnan (percent))
            {
                sums[b] += percent * percent;
                ++counts[b];
            }
    }

    double db (size_t b) const { return 10.0 * std::log10 (sums[b] / std::max (1, counts[b])); }

    std::vector<std::pair<double, double>> bands;
    std::vector<double> sums;
    std::vector<int> counts;
};

/** Fractional-octave smoothing by its definition, summed bin by bin: the power mean over the
    bins in [f 2^(-1/2N), f 2^(1/2N)], or the nearest bin (the lower of two equally near) when
    none lies there.
*/
inline double definition (const std::vector<double>& hz, const std::vector<double>& power, double f, int fraction)
{
    const auto lo = f * std::pow (2.0, -0.5 / fraction), hi = f * std::pow (2.0, 0.5 / fraction);
    double sum = 0.0;
    int count = 0;
    size_t nearest = 0;
    for (size_t b = 0; b < hz.size(); ++b)
    {
        if (hz[b] >= lo && hz[b] <= hi)
        {
            sum += power[b];
            ++count;
        }
        if (std::abs (hz[b] - f) < std::abs (hz[nearest] - f))
            nearest = b;
    }
    return count > 0 ? sum / count : power[nearest];
}

inline double toDb (double power) { return 10.0 * std::log10 (power); }

/** RMS in dB of hFull over its first half up to the h6 window's end: the recording's noise,
    deconvolved, some 30 dB above what the sweep itself leaves there (its side lobes and the
    impulses come later). Behind the linear impulse the noise fades with the inverse filter.
*/
inline double noiseBeforeTheImpulsesDb (const std::vector<float>& hFull, int residualEnd)
{
    const auto to = (size_t) std::clamp (residualEnd / 2, 1, (int) hFull.size());
    double power = 0.0;
    for (size_t i = 0; i < to; ++i)
        power += (double) hFull[i] * hFull[i];
    return 10.0 * std::log10 (power / (double) to);
}
} // namespace analysistest
