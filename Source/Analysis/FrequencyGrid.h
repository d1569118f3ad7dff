#pragma once

#include "DeconvolutionResult.h"

#include <utility>
#include <vector>

/** The logarithmic frequency grid on which the exported tables, the distortion table and the
    noise floor read a result's curves, and the limits of the band where those readings hold.
    Pure functions of the result's sweep design and rate; any thread.
*/
namespace FrequencyGrid
{
/** The band a grid covers: the sweep's start and its end (at most the Nyquist frequency), or
    20 Hz to 20 kHz (at most the Nyquist frequency) when the sweep's band is unusable; never
    below 1 Hz.
*/
[[nodiscard]] std::pair<double, double> bandHz (const DeconvolutionResult& result);

/** The density of the exported tables' grid. */
constexpr int exportPointsPerOctave = 48;

/** The most points a grid at exportPointsPerOctave has, whatever the stored band (1 Hz to the
    Nyquist frequency of the highest rate spans 891); denser grids may have proportionally
    more, so that every density covers the same octaves.
*/
constexpr int maximumRows = 1000;

/** pointsPerOctave (at least 1) frequencies a power of two apart per octave from the band's
    start up to its end, at most maximumRows x pointsPerOctave / exportPointsPerOctave.
*/
[[nodiscard]] std::vector<double> logarithmic (const DeconvolutionResult& result,
                                               int pointsPerOctave = exportPointsPerOctave);

/** The lowest fundamental whose harmonics the extraction windows resolve: 1.25 /
    irWindowFadeSec, at least the band's start and the end of the sweep's fade-in; infinite
    without a window fade.
*/
[[nodiscard]] double lowFrequencyLimit (const DeconvolutionResult& result);

/** The sweep's instantaneous frequency where its fade-out begins (the band's end without
    one): the inverse filter carries the fade, so any order read above it reads low.
*/
[[nodiscard]] double highFrequencyLimit (const DeconvolutionResult& result);
} // namespace FrequencyGrid
