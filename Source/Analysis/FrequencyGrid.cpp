#include "FrequencyGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace FrequencyGrid
{
std::pair<double, double> bandHz (const DeconvolutionResult& r)
{
    const auto fs = r.sampleRateHz;
    auto fStart = r.parameters.startFrequencyHz;
    auto fEnd = std::min (fs / 2.0, r.parameters.endFrequencyHz);

    // Written so that NaN bands also fall back.
    if (! (fStart > 0.0 && fStart < fEnd))
    {
        fStart = 20.0;
        fEnd = std::min (fs / 2.0, 20000.0);
    }

    return { std::max (fStart, 1.0), fEnd };
}

std::vector<double> logarithmic (const DeconvolutionResult& r, int pointsPerOctave)
{
    const auto [fStart, fEnd] = bandHz (r);
    const auto density = (double) std::max (1, pointsPerOctave);

    const auto octaves = std::log2 (fEnd / fStart);
    if (! (octaves >= 0.0) || ! std::isfinite (octaves))
        return {};

    const auto cap = std::floor ((double) maximumRows * density / (double) exportPointsPerOctave);
    const auto count = (size_t) std::min (std::floor (octaves * density) + 1.0, cap);
    std::vector<double> frequencies (count);
    for (size_t m = 0; m < count; ++m)
        frequencies[m] = fStart * std::pow (2.0, (double) m / density);
    return frequencies;
}

double lowFrequencyLimit (const DeconvolutionResult& result)
{
    // Measured on polynomial chains: the low-frequency tails of neighbouring impulses (h1's
    // among them, 30 dB and more above the harmonics) reach into each window, and only the
    // window edge fades keep them out. Above 1.25 / fade the THD holds to 0.5 % of theory;
    // the window lengths hardly matter.
    const auto& p = result.parameters;
    const auto fade = p.irWindowFadeSec;
    if (! (fade > 0.0))
        return std::numeric_limits<double>::infinity();

    auto limit = std::max (bandHz (result).first, 1.25 / fade);

    // The sweep's frequency rises as f1 (f2/f1)^(t/T'); while it fades in, its harmonics do
    // not follow the closed form of a full-level sine.
    if (p.fadeInSec > 0.0 && p.sweepTimeSec > 0.0 && p.startFrequencyHz > 0.0 && p.endFrequencyHz > p.startFrequencyHz)
        limit = std::max (limit, p.startFrequencyHz
                                     * std::pow (p.endFrequencyHz / p.startFrequencyHz,
                                                 std::min (1.0, p.fadeInSec / p.sweepTimeSec)));
    return limit;
}

double highFrequencyLimit (const DeconvolutionResult& result)
{
    const auto& p = result.parameters;
    const auto bandEnd = bandHz (result).second;
    if (! (p.fadeOutSec > 0.0 && p.sweepTimeSec > 0.0 && p.startFrequencyHz > 0.0
           && p.endFrequencyHz > p.startFrequencyHz))
        return bandEnd;

    const auto fadeStart = std::max (0.0, 1.0 - p.fadeOutSec / p.sweepTimeSec);
    return std::min (bandEnd, p.startFrequencyHz * std::pow (p.endFrequencyHz / p.startFrequencyHz, fadeStart));
}
} // namespace FrequencyGrid
