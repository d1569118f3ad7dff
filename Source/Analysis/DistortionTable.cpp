#include "DistortionTable.h"

#include "CheckedFileWriter.h"
#include "CurveExport.h"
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
juce::String fixedDigits (double value, int digits)
{
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s << std::fixed << std::setprecision (digits) << value;
    return s.str();
}
} // namespace

double DistortionTable::lowFrequencyLimit (const DeconvolutionResult& result)
{
    // Measured on polynomial chains: the low-frequency tails of neighbouring impulses (h1's
    // among them, 30 dB and more above the harmonics) reach into each window, and only the
    // window edge fades keep them out. Above 1.25 / fade the THD holds to 0.5 % of theory
    // (250 Hz at the default 5 ms fade); the window lengths hardly matter.
    const auto& p = result.parameters;
    const auto fade = p.irWindowFadeSec;
    if (! (fade > 0.0))
        return std::numeric_limits<double>::infinity();

    auto limit = std::max (csvBandHz (result).first, 1.25 / fade);

    // The sweep's frequency rises as f1 (f2/f1)^(t/T'); while it fades in, its harmonics do
    // not follow the closed form of a full-level sine.
    if (p.fadeInSec > 0.0 && p.sweepTimeSec > 0.0 && p.startFrequencyHz > 0.0 && p.endFrequencyHz > p.startFrequencyHz)
        limit = std::max (limit, p.startFrequencyHz
                                     * std::pow (p.endFrequencyHz / p.startFrequencyHz,
                                                 std::min (1.0, p.fadeInSec / p.sweepTimeSec)));
    return limit;
}

double DistortionTable::highFrequencyLimit (const DeconvolutionResult& result)
{
    const auto& p = result.parameters;
    const auto bandEnd = csvBandHz (result).second;
    if (! (p.fadeOutSec > 0.0 && p.sweepTimeSec > 0.0 && p.startFrequencyHz > 0.0
           && p.endFrequencyHz > p.startFrequencyHz))
        return bandEnd;

    const auto fadeStart = std::max (0.0, 1.0 - p.fadeOutSec / p.sweepTimeSec);
    return std::min (bandEnd, p.startFrequencyHz * std::pow (p.endFrequencyHz / p.startFrequencyHz, fadeStart));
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
    const auto [fStart, fEnd] = csvBandHz (result);
    table.bandEndHz = fEnd;
    table.lowFrequencyLimitHz = lowFrequencyLimit (result);
    table.highFrequencyLimitHz = highFrequencyLimit (result);
    const auto highestOrder = std::clamp (maxOrder, 1, 6);
    const auto density = (double) std::max (1, pointsPerOctave);

    // The CSV's grid arithmetic, so that 48 per octave gives its rows exactly.
    std::vector<double> frequencies;
    const auto octaves = std::log2 (fEnd / fStart);
    if (octaves >= 0.0 && std::isfinite (octaves))
    {
        // Bounded as the CSV's grid is: the same number of octaves at any density.
        const auto cap = std::floor ((double) maximumCsvRows * density / 48.0);
        const auto count = (size_t) std::min (std::floor (octaves * density) + 1.0, cap);
        for (size_t m = 0; m < count; ++m)
        {
            const auto f = fStart * std::pow (2.0, (double) m / density);
            if (f <= fEnd / 2.0)
                frequencies.push_back (f);
        }
    }

    // The THD at 1 kHz gets its own row, so the table can be checked against it.
    constexpr double reference = 1000.0;
    if (reference >= fStart && reference <= fEnd / 2.0)
    {
        const auto at = std::lower_bound (frequencies.begin(), frequencies.end(), reference);
        if (at == frequencies.end() || *at != reference)
            frequencies.insert (at, reference);
    }

    constexpr auto none = std::numeric_limits<double>::quiet_NaN();
    const auto levelOf = [&curves] (int k, double f)
    {
        const auto& mags = curves.magnitudesDb[(size_t) k];
        return mags.empty() ? noLevelDb : levelAtAscending (curves.frequencies[(size_t) k], mags, k * f);
    };

    table.rows.reserve (frequencies.size());
    for (const auto f : frequencies)
    {
        std::array<float, 7> levels;
        levels.fill (noLevelDb);
        for (int k = 1; k <= highestOrder; ++k)
            levels[(size_t) k] = levelOf (k, f);

        Row row;
        row.frequencyHz = f;
        row.percent.fill (none);
        row.noisePercent = none;
        row.resolved = f >= table.lowFrequencyLimitHz && f <= table.highFrequencyLimitHz;

        const auto fundamental = std::pow (10.0, levels[1] / 20.0);
        for (int k = 2; k <= 6; ++k)
        {
            // Above the band there is no harmonic to read: it is not counted rather than counted as zero.
            if (k * f > fEnd)
                levels[(size_t) k] = noLevelDb;
            if (levels[(size_t) k] > -199.0f && fundamental > 0.0)
            {
                row.percent[(size_t) k] = std::pow (10.0, levels[(size_t) k] / 20.0) * 100.0 / fundamental;
                if (k * f > table.highFrequencyLimitHz)
                    row.resolved = false;
            }
        }
        row.thdPercent = thdPercent (levels);

        const auto noiseLevel = noise.levelAt (2.0 * f);
        if (noiseLevel > -199.0f && fundamental > 0.0)
            row.noisePercent = std::pow (10.0, noiseLevel / 20.0) * 100.0 / fundamental;
        table.rows.push_back (row);
    }

    return table;
}

juce::Result DistortionTable::writeCsv (const juce::File& target) const
{
    juce::String text;
    text.preallocateBytes (1024 + rows.size() * 96); // one allocation, not one per row
    text << "# Harmonic distortion in percent of the fundamental: order k read at k x f on its own curve,"
            " relative to h1 at f (the rule of the THD at 1 kHz).\n";
    text << "# Empty cell: k x f lies above the band's end (" << fixedDigits (bandEndHz, 3)
         << " Hz) or the order has no level; thd_pct counts only the filled cells.\n";
    if (std::isfinite (lowFrequencyLimitHz))
        text << "# unresolved = 1: below " << fixedDigits (lowFrequencyLimitHz, 3)
             << " Hz (1.25 / window fade) the harmonic windows cannot resolve the curves; those rows are not"
                " reliable.\n";
    else
        text << "# unresolved = 1: without a window fade the harmonic windows cannot resolve the curves at any"
                " frequency; no row is reliable.\n";
    if (smoothing >= 1)
        text << "# Smoothing: every order's curve, h1's included, smoothed to " << Smoothing::describe (smoothing)
             << " before the reading.\n";
    if (highFrequencyLimitHz < bandEndHz)
        text << "# unresolved = 1 also where an order is read above " << fixedDigits (highFrequencyLimitHz, 3)
             << " Hz, inside the sweep's fade-out, where the levels read low.\n";
    text << "# noise_pct: the noise floor read as h2 is read (noise at 2 x f against h1 at f), from a stretch of"
            " the response before the harmonics; an order near it is noise, not distortion. Empty where the"
            " stretch does not hold all of the noise.\n";
    text << "freq_Hz,h2_pct,h3_pct,h4_pct,h5_pct,h6_pct,thd_pct,noise_pct,unresolved\n";

    for (const auto& row : rows)
    {
        text << fixedDigits (row.frequencyHz, 3);
        for (int k = 2; k <= 6; ++k)
        {
            text << ",";
            if (! std::isnan (row.percent[(size_t) k]))
                text << fixedDigits (row.percent[(size_t) k], 6);
        }
        text << "," << fixedDigits (row.thdPercent, 6) << ",";
        if (! std::isnan (row.noisePercent))
            text << fixedDigits (row.noisePercent, 6);
        text << "," << (row.resolved ? "0" : "1") << "\n";
    }

    return CheckedFileWriter::writeText (target, text, "\r\n");
}
