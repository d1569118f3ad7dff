#pragma once

#include "Decibels.h"
#include "DeconvolutionResult.h"

#include <array>
#include <vector>

/** Magnitude curves per harmonic order of one result, indexed by order 0..6 (0 unused).
    Shared by the frequency plot and the command-line tool; no GUI here.
*/
struct HarmonicCurves
{
    std::array<std::vector<float>, 7> frequencies;
    std::array<std::vector<float>, 7> magnitudesDb;

    /** Magnitudes in dB (0 dB = unit gain) and bin frequencies of orders 1..limit, DC removed. */
    [[nodiscard]] static HarmonicCurves compute (const DeconvolutionResult& result, int limit);
};

/** The magnitude at the point nearest to target (the first of equally near points). */
[[nodiscard]] float levelAt (const std::vector<float>& frequencies, const std::vector<float>& magnitudes,
                             double target);

/** levelAt for ascending frequencies, by bisection: the same point in log time. */
[[nodiscard]] float levelAtAscending (const std::vector<float>& frequencies, const std::vector<float>& magnitudes,
                                      double target);

/** The same for targets read in ascending order: the search starts at from, which it moves
    to where it ended, so a walk up a curve costs the distance between its targets. A target
    below the last one is still found, by searching from the start.
*/
[[nodiscard]] float levelAtAscending (const std::vector<float>& frequencies, const std::vector<float>& magnitudes,
                                      double target, size_t& from);

/** L[1..6]: order k's own curve read at k × fundamentalHz, −200 where absent; L[0] unused. */
[[nodiscard]] std::array<float, 7> harmonicLevels (const HarmonicCurves& curves, int maxOrder,
                                                   double fundamentalHz = 1000.0);

/** THD in percent of the fundamental from L[1..6]; orders at −200 do not count. */
[[nodiscard]] double thdPercent (const std::array<float, 7>& levels);
