#pragma once

#include "HarmonicCurves.h"

#include <array>
#include <vector>

/** Fractional-octave smoothing of magnitude spectra. The smoothed level at frequency f for
    1/N octave is the power mean of |H|^2 over the bins in [f 2^(-1/(2N)), f 2^(1/(2N))], a
    rectangular window on a logarithmic frequency axis; a band that holds no bin takes the
    bin nearest to f. Phase is not smoothed. Pure functions, any thread.
*/
namespace Smoothing
{
/** The fractions offered: 1/N octave for these N. 0 means no smoothing. */
inline constexpr std::array<int, 6> fractions { 1, 3, 6, 12, 24, 48 };

[[nodiscard]] bool isFraction (int n);

/** The 1/fraction-octave power mean at every target frequency, given the powers of bins at
    ascending frequencies; the targets must ascend too. One pass over the bins and the
    targets, without subtracting running sums, so a quiet band beside a loud one keeps its
    level. Zero powers and non-positive targets give 0; fraction < 1 returns the power of the
    bin nearest to each target.
*/
[[nodiscard]] std::vector<double> powerMeanAt (const std::vector<double>& binHz, const std::vector<double>& power,
                                               const std::vector<double>& targetsHz, int fraction);

/** One curve smoothed at its own (ascending) frequencies: dB in, dB out, −200 for no level. */
[[nodiscard]] std::vector<float> smoothLevelsDb (const std::vector<float>& frequencies,
                                                 const std::vector<float>& levelsDb, int fraction);

/** Every curve smoothed at its own frequencies (dB in, dB out; −200 stays "no level"). */
[[nodiscard]] HarmonicCurves smoothCurves (const HarmonicCurves& curves, int fraction);

/** The smoothed level in dB of a harmonic spectrum (interleaved re/im of an M-point
    transform, as the result stores it) at each ascending frequency; −200 where it has none.
*/
[[nodiscard]] std::vector<float> spectrumLevelsDb (const std::vector<float>& spectrum, double sampleRateHz,
                                                   const std::vector<double>& frequenciesHz, int fraction);

/** "1/6 octave" and the like; "none" for 0. */
[[nodiscard]] juce::String describe (int fraction);
} // namespace Smoothing
