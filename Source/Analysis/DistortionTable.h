#pragma once

#include "DeconvolutionResult.h"
#include "FrequencyGrid.h"
#include "HarmonicCurves.h"
#include "NoiseFloor.h"

#include <array>
#include <vector>

/** Harmonic distortion against the fundamental's frequency, read from one result's curves
    by the same rule as the THD at 1 kHz: order k on its own curve at k x f, relative to h1
    at f. No GUI here.
*/
struct DistortionTable
{
    struct Row
    {
        double frequencyHz = 0.0;
        std::array<double, 7> percent {}; // [2..6] in percent of the fundamental; NaN where not counted
        double thdPercent = 0.0; // over the counted orders
        double noisePercent = 0.0; // the noise floor read as h2 is read; NaN without a floor there
        bool resolved = true; // false below lowFrequencyLimitHz or with an order read above highFrequencyLimitHz
    };

    std::vector<Row> rows;
    double bandEndHz = 0.0; // orders whose k x f lies above it are not counted
    double lowFrequencyLimitHz = 0.0;
    double highFrequencyLimitHz = 0.0; // where the sweep's fade-out begins: levels above it read low
    int smoothing = 0; // every order's curve, h1's included, smoothed to 1/smoothing octave before the reading

    /** The row of fundamental frequencyHz from the levels L[1..6] read at k x frequencyHz:
        order k in percent of h1 where it has a level and k x frequencyHz lies inside the band
        (up to bandEndHz), NaN for the others, and the THD over the orders counted. The noise
        is NaN and the row counts as resolved: both are the table's to fill in.
    */
    [[nodiscard]] static Row rowFromLevels (double frequencyHz, std::array<float, 7> levels, double bandEndHz);

    /** levelDb in percent of the fundamental's level; NaN for a level that is absent. */
    [[nodiscard]] static double percentOfFundamental (float levelDb, float fundamentalDb);

    /** Rows on the CSV's 48-per-octave grid from the band's start up to half its end, plus
        one at exactly 1000 Hz when that lies inside and off the grid; every order, and the
        noise floor estimated from the result's own hFull. With smoothing >= 1 each order's
        curve and the noise floor are smoothed to 1/smoothing octave before they are read
        and divided by the smoothed h1.
    */
    [[nodiscard]] static DistortionTable compute (const DeconvolutionResult& result, int smoothing = 0);

    /** The same rule on a grid of pointsPerOctave (at least 1), from curves computed for the
        result, counting orders 2..maxOrder only (1..6): the others are NaN and stay out of
        the THD and of the resolved flag. The noise column reads noise at 2 x f; an empty
        floor leaves it NaN.
    */
    [[nodiscard]] static DistortionTable compute (const DeconvolutionResult& result, const HarmonicCurves& curves,
                                                  const NoiseFloor& noise, int pointsPerOctave, int maxOrder);
};
