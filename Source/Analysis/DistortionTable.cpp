/*
 * Builds the distortion table. The one-argument compute makes the order curves and the noise
 * floor, smooths both when asked, and passes them to the general compute. That one lays out the
 * fundamentals, reads each order on its own curve at k x f, and turns each set of levels into a
 * row through rowFromLevels. The rows ascend in frequency, so every curve and the noise floor are
 * read with cursors that only move up.
 */
#include "DistortionTable.h"

#include "FrequencyGrid.h"
#include "HarmonicCurves.h"
#include "Smoothing.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace
{
double amplitudeOf (float levelDb) { return std::pow (10.0, levelDb / 20.0); }

// A row reads every order against the same fundamental: its amplitude is worked out once.
double percentOfAmplitude (float levelDb, double fundamental)
{
    // An absent level, or a fundamental of zero or NaN amplitude, gives NaN, which means the order
    // is not counted.
    if (hasLevel (levelDb) && fundamental > 0.0)
        return amplitudeOf (levelDb) * 100.0 / fundamental;
    return std::numeric_limits<double>::quiet_NaN();
}
} // namespace

double DistortionTable::percentOfFundamental (float levelDb, float fundamentalDb)
{
    return percentOfAmplitude (levelDb, amplitudeOf (fundamentalDb));
}

// levels is a copy, so marking orders above the band changes only this row. Example: f = 8 kHz in
// a band ending at 20 kHz counts h2 at 16 kHz, while h3..h6 (24 kHz and up) become NaN and stay
// out of the THD.
DistortionTable::Row DistortionTable::rowFromLevels (double frequencyHz, std::array<float, 7> levels, double bandEndHz)
{
    Row row;
    row.frequencyHz = frequencyHz;
    row.percent.fill (std::numeric_limits<double>::quiet_NaN());
    row.noisePercent = std::numeric_limits<double>::quiet_NaN();
    const auto fundamental = amplitudeOf (levels[1]);
    for (int k = 2; k <= 6; ++k)
    {
        // Above the band there is no harmonic to read: it is not counted rather than counted as zero.
        if (k * frequencyHz > bandEndHz)
            levels[(size_t) k] = noLevelDb;
        row.percent[(size_t) k] = percentOfAmplitude (levels[(size_t) k], fundamental);
    }
    row.thdPercent = thdPercent (levels);
    return row;
}

DistortionTable DistortionTable::compute (const DeconvolutionResult& result, int smoothing)
{
    auto curves = HarmonicCurves::compute (result, 6);
    auto noise = NoiseFloor::compute (result);
    if (smoothing >= 1)
    {
        curves = Smoothing::smoothCurves (curves, smoothing);
        noise.magnitudesDb = Smoothing::smoothLevelsDb (noise.frequencies, noise.magnitudesDb, smoothing);
    }
    auto table = compute (result, curves, noise, 48, 6);
    table.smoothing = std::max (0, smoothing);
    return table;
}

DistortionTable DistortionTable::compute (const DeconvolutionResult& result, const HarmonicCurves& curves,
                                          const NoiseFloor& noise, int pointsPerOctave, int maxOrder)
{
    DistortionTable table;
    const auto [fStart, fEnd] = FrequencyGrid::bandHz (result);
    table.bandEndHz = fEnd;
    table.lowFrequencyLimitHz = FrequencyGrid::lowFrequencyLimit (result);
    table.highFrequencyLimitHz = FrequencyGrid::highFrequencyLimit (result);
    // Orders above the clamped maxOrder keep noLevelDb below and so come out NaN.
    const auto highestOrder = std::clamp (maxOrder, 1, 6);

    // The fundamentals whose second harmonic still lies in the band.
    auto frequencies = FrequencyGrid::logarithmic (result, pointsPerOctave);
    frequencies.erase (
        std::find_if (frequencies.begin(), frequencies.end(), [fEnd = fEnd] (double f) { return f > fEnd / 2.0; }),
        frequencies.end());

    // The THD at 1 kHz gets its own row, so the table can be checked against it.
    constexpr double reference = 1000.0;
    if (reference >= fStart && reference <= fEnd / 2.0)
    {
        // Inserting at lower_bound keeps the list sorted for the cursors, and a grid point already
        // at 1000 Hz is not added twice.
        const auto at = std::lower_bound (frequencies.begin(), frequencies.end(), reference);
        if (at == frequencies.end() || *at != reference)
            frequencies.insert (at, reference);
    }

    // The rows ascend, so each curve is read upwards from where its last reading was found.
    std::array<size_t, 7> readFrom {};
    size_t noiseFrom = 0;
    const auto levelOf = [&curves, &readFrom] (int k, double f)
    {
        const auto& mags = curves.magnitudesDb[(size_t) k];
        return mags.empty() ? noLevelDb
                            : levelAtAscending (curves.frequencies[(size_t) k], mags, k * f, readFrom[(size_t) k]);
    };

    table.rows.reserve (frequencies.size());
    for (const auto f : frequencies)
    {
        std::array<float, 7> levels;
        levels.fill (noLevelDb);
        for (int k = 1; k <= highestOrder; ++k)
            levels[(size_t) k] = levelOf (k, f);

        auto row = rowFromLevels (f, levels, fEnd);
        // Without a window fade the low limit is infinite, so no row is resolved; orders that are
        // already NaN cannot mark a row unresolved.
        row.resolved = f >= table.lowFrequencyLimitHz && f <= table.highFrequencyLimitHz;
        for (int k = 2; k <= 6; ++k)
            if (! std::isnan (row.percent[(size_t) k]) && k * f > table.highFrequencyLimitHz)
                row.resolved = false;

        // The noise at 2 x f is set against the same h1 level the orders use (smoothed when the
        // curves were), and is read with its own cursor.
        row.noisePercent = percentOfFundamental (noise.levelAt (2.0 * f, noiseFrom), levels[1]);
        table.rows.push_back (row);
    }

    return table;
}
