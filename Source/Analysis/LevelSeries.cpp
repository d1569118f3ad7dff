/*
 * Records distortion against drive level. forDesign fixes the third-octave fundamentals and the
 * counting limit from one sweep design, and add reads each captured result at those frequencies
 * and at atHz into a Step. points and maxLevels then turn the steps into curves against level and
 * into the levels where THD crosses each limit. Levels come from the nearest spectrum bin and are
 * counted by DistortionTable::rowFromLevels, the same rule the table uses. stopAfter tells a
 * running series when to end.
 */
#include "LevelSeries.h"

#include "Decibels.h"
#include "DistortionTable.h"
#include "FrequencyGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

/** The level of the spectrum bin nearest to hz; spectrum as DeconvolutionResult holds it
    (2 x Mfft interleaved floats, bins i x rate / Mfft up to the Nyquist frequency).
*/
float binLevelDb (const std::vector<float>& spectrum, double hz, double sampleRateHz)
{
    const auto half = (long) spectrum.size() / 2;
    const auto bins = (long) spectrum.size() / 4;
    if (bins < 1 || ! (sampleRateHz > 0.0) || ! (hz > 0.0))
        return noLevelDb;

    // Bin spacing is rate / Mfft with half = Mfft, so Mfft = 65536 at 48 kHz puts 1 kHz at
    // round(1365.3) = 1365. The clamp keeps DC out and sends targets past Nyquist to the Nyquist
    // bin, which is the real float at [half].
    const auto i = std::clamp (std::lround (hz * (double) half / sampleRateHz), 1L, bins);
    if (i == bins)
        return powerToDb ((double) spectrum[(size_t) half] * spectrum[(size_t) half]);
    const double re = spectrum[(size_t) (2 * i)], im = spectrum[(size_t) (2 * i + 1)];
    return powerToDb (re * re + im * im);
}
} // namespace

int LevelSeries::stepCount (double from, double step, double to)
{
    // Rejects non-finite input, an empty or reversed range, a step that is not positive, and a top
    // level above 0 dBFS.
    if (! (std::isfinite (from) && std::isfinite (step) && std::isfinite (to)) || ! (from < to) || to > 0.0
        || ! (step > 0.0))
        return 0;

    // A small tolerance lets -40:0.1:-39 land on -39 despite the binary fractions.
    const auto count = std::floor ((to - from) / step + 1e-9) + 1.0;
    return (int) std::min (count, (double) std::numeric_limits<int>::max());
}

std::optional<std::vector<double>> LevelSeries::levels (double from, double step, double to)
{
    const auto count = stepCount (from, step, to);
    if (count < 1 || count > maximumSteps)
        return std::nullopt;

    std::vector<double> list;
    for (int i = 0; i < count; ++i)
        list.push_back (std::min (to, from + i * step));
    return list;
}

juce::StringArray LevelSeries::stepNames (const std::vector<double>& levels)
{
    juce::StringArray names;
    // The number of decimals grows until every level has its own name. If six still collide, the
    // duplicates are dropped and fewer names than levels come back.
    for (int decimals = 1; decimals <= 6; ++decimals)
    {
        names.clear();
        for (const auto level : levels)
        {
            auto text = juce::String (level, decimals);
            if (text.startsWith ("-") && text.removeCharacters ("-0.").isEmpty())
                text = text.substring (1); // no "-0.0"
            names.addIfNotAlreadyThere ("L" + text + "dBFS");
        }
        if (names.size() == (int) levels.size())
            break;
    }
    return names;
}

std::vector<double> LevelSeries::thirdOctaveFrequencies (const DeconvolutionResult& result)
{
    const auto low = FrequencyGrid::lowFrequencyLimit (result);
    // Half the fade-out start, so h2 of the top fundamental is still counted. Without a window
    // fade, low is infinite and the list is empty.
    const auto high = FrequencyGrid::highFrequencyLimit (result) / 2.0;
    std::vector<double> list;
    if (! std::isfinite (low) || ! (low <= high))
        return list;

    // Base-ten third octaves 1000 x 10^(n/10), starting at the first one at or above low: low = 25
    // Hz gives n = -16, about 25.1 Hz. The epsilon stops rounding from skipping a low that lies
    // exactly on a band.
    for (auto n = (int) std::ceil (10.0 * std::log10 (low / 1000.0) - 1e-9); n <= 60; ++n)
    {
        const auto f = 1000.0 * std::pow (10.0, n / 10.0);
        if (f > high)
            break;
        if (f >= low)
            list.push_back (f);
    }
    return list;
}

double LevelSeries::countingLimitHz (const DeconvolutionResult& result)
{
    // Passed to rowFromLevels as the band end, so orders above the fade-out start are NaN rather
    // than read low.
    return FrequencyGrid::highFrequencyLimit (result);
}

LevelSeries::Reading LevelSeries::read (const DeconvolutionResult& result, double fundamentalHz, double countedUpTo)
{
    std::array<float, 7> levels;
    levels.fill (noLevelDb);
    const auto orders = std::min<size_t> (result.harmonicSpectra.size(), 7);
    for (size_t k = 1; k < orders; ++k)
        levels[k] = binLevelDb (result.harmonicSpectra[k], (double) k * fundamentalHz, result.sampleRateHz);

    const auto row = DistortionTable::rowFromLevels (fundamentalHz, levels, countedUpTo);
    Reading reading;
    // Without an h1 level, both h1 and THD are NaN.
    reading.h1Db = hasLevel (levels[1]) ? (double) levels[1] : notANumber;
    reading.percent = row.percent;
    reading.thdPercent = hasLevel (levels[1]) ? row.thdPercent : notANumber;
    return reading;
}

LevelSeries LevelSeries::forDesign (const DeconvolutionResult& design, double atHz)
{
    LevelSeries series;
    series.atHz = atHz;
    series.frequencies = thirdOctaveFrequencies (design);
    series.countedUpToHz = countingLimitHz (design);
    return series;
}

void LevelSeries::add (const DeconvolutionResult& result, double levelDbfs)
{
    Step step;
    step.levelDbfs = levelDbfs;
    step.clipped = result.inputClipped;
    step.at = read (result, atHz, countedUpToHz);
    step.readings.reserve (frequencies.size());
    for (const auto f : frequencies)
        step.readings.push_back (read (result, f, countedUpToHz));
    steps.push_back (std::move (step));
}

std::vector<LevelSeries::Point> LevelSeries::points (int frequencyIndex) const
{
    // A negative index selects the atHz reading, and an index past the grid gives an empty list.
    const auto readingOf = [frequencyIndex] (const Step& s) -> const Reading&
    { return frequencyIndex < 0 ? s.at : s.readings[(size_t) frequencyIndex]; };

    std::vector<Point> list;
    if (frequencyIndex >= (int) frequencies.size())
        return list;

    list.reserve (steps.size());
    for (const auto& s : steps)
    {
        const auto& r = readingOf (s);
        Point p;
        p.levelDbfs = s.levelDbfs;
        p.h1Db = r.h1Db;
        // outDb adds h1's gain to the drive level. compressionDb is h1 against the first step's
        // h1: -1.1 dB now after -0.1 dB on the first step gives -1.0 dB.
        p.outDb = s.levelDbfs + r.h1Db;
        p.compressionDb = steps.empty() ? notANumber : r.h1Db - readingOf (steps.front()).h1Db;
        p.thdPercent = r.thdPercent;
        p.percent = r.percent;
        p.clipped = s.clipped;
        list.push_back (p);
    }
    return list;
}

std::vector<LevelSeries::MaxLevel> LevelSeries::maxLevels() const
{
    std::vector<MaxLevel> table;
    table.reserve (frequencies.size());
    std::vector<double> levelsDbfs, thd, out;
    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        levelsDbfs.clear();
        thd.clear();
        out.clear();
        for (const auto& s : steps)
        {
            // Clipped steps are skipped: their distortion comes from the input and must not set a
            // maximum level.
            if (s.clipped)
                continue;
            levelsDbfs.push_back (s.levelDbfs);
            thd.push_back (s.readings[i].thdPercent);
            out.push_back (s.levelDbfs + s.readings[i].h1Db);
        }

        MaxLevel row;
        row.frequencyHz = frequencies[i];
        for (size_t x = 0; x < thdLimitsPercent.size(); ++x)
            row.levelDbfs[x] = levelAtThd (levelsDbfs, thd, thdLimitsPercent[x], &row.outDb[x], &out);
        table.push_back (row);
    }
    return table;
}

double LevelSeries::levelAtThd (const std::vector<double>& levelsDbfs, const std::vector<double>& thd, double percent,
                                double* outDbAt, const std::vector<double>* outDb)
{
    if (outDbAt != nullptr)
        *outDbAt = notANumber;

    const auto n = std::min (levelsDbfs.size(), thd.size());
    const auto hasOut = outDbAt != nullptr && outDb != nullptr && outDb->size() >= n;
    std::optional<size_t> below; // the last step with a reading under the limit
    for (size_t i = 0; i < n; ++i)
    {
        // A step without a reading (NaN) neither reaches the limit nor bounds the crossing.
        if (std::isnan (thd[i]))
            continue;
        // Only a THD above zero can bound the crossing, because the interpolation takes
        // logarithms.
        if (thd[i] < percent)
        {
            if (thd[i] > 0.0)
                below = i;
            continue;
        }

        if (! below)
        {
            // Reached at the first step with a reading: the level lies at or below it, unknown.
            if (thd[i] != percent)
                return notANumber;
            if (hasOut)
                *outDbAt = (*outDb)[i];
            return levelsDbfs[i];
        }

        const auto b = *below;
        // The level is linear in log THD between the last step under the limit and the first at or
        // over it. Example: 0.5 % at -20 dBFS and 2 % at -18 dBFS with a 1 % limit give t = ln 2 /
        // ln 4 = 0.5, so -19 dBFS. outDb is interpolated by the same fraction.
        const auto t = std::log (percent / thd[b]) / std::log (thd[i] / thd[b]);
        const auto fraction = std::isfinite (t) ? std::clamp (t, 0.0, 1.0) : 1.0;
        if (hasOut)
            *outDbAt = (*outDb)[b] + fraction * ((*outDb)[i] - (*outDb)[b]);
        return levelsDbfs[b] + fraction * (levelsDbfs[i] - levelsDbfs[b]);
    }
    // No step reached the limit.
    return notANumber;
}

LevelSeries::Stop LevelSeries::stopAfter (const Step& step, double limitPercent)
{
    if (step.clipped)
        return Stop::inputClipped;
    // Clipping is checked before THD. A NaN THD at atHz compares false, so the series goes on.
    return step.at.thdPercent > limitPercent ? Stop::thdAboveLimit : Stop::goOn;
}

bool LevelSeries::sameDesignApartFromLevel (const SweepParameters& a, const SweepParameters& b)
{
    // Every compared field uses exact ==, so values that differ only by rounding count as another
    // design.
    return a.sweepType == b.sweepType && a.startFrequencyHz == b.startFrequencyHz
           && a.endFrequencyHz == b.endFrequencyHz && a.sweepTimeSec == b.sweepTimeSec
           && a.preSilenceSec == b.preSilenceSec && a.postSilenceSec == b.postSilenceSec && a.fadeInSec == b.fadeInSec
           && a.fadeOutSec == b.fadeOutSec && a.irWindowFadeSec == b.irWindowFadeSec && a.fadeShape == b.fadeShape
           && a.sampleRate == b.sampleRate;
}
