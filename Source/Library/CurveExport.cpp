/*
 * Exports library items for other tools. exportItem checks the destination, then either exports
 * one curve or hands a folder to exportFolderInto, which recurses with an ExportWalk shared by the
 * whole run. Each curve goes through exportCurve: it loads the file once, keeps its bytes, creates
 * a numbered folder and writes the copy, the CSV, the WAV files and the optional FRD files. The
 * text writers build the whole text in a juce::String with locale-independent fixed-point numbers
 * and pass it to CheckedFileWriter::writeText with CR LF line ends. spectrumLevelDb and
 * phaseDegrees read interleaved re/im spectra and interpolate between the two neighbouring bins.
 */
#include "CurveExport.h"
#include "RealPath.h"
#include "DeconvolutionAnalysis.h"
#include "DistortionTable.h"
#include "FrequencyGrid.h"
#include "Smoothing.h"

#include "CheckedFileWriter.h"
#include "WavFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <set>
#include <sstream>

namespace
{
// The prefix must be followed by '/' so that a sibling with a longer name does not count: "/a/bc"
// is not inside "/a/b", but "/a/b/c" is.
bool isSameOrInside (const std::string& path, const std::string& folder)
{
    return path == folder
           || (path.size() > folder.size() && path.compare (0, folder.size(), folder) == 0
               && path[folder.size()] == '/');
}

/** One export run follows symbolic links, but walks every real folder once and never
    walks into a folder it created, so links that point back up or into the output end.
*/
struct ExportWalk
{
    // Real paths of the folders walked so far in this run; a folder reached a second time through
    // a link is skipped.
    std::set<std::string> walked;
    // Real paths of the folders this run created, so that a link into the output ends the walk
    // instead of exporting the export.
    std::vector<std::string> outputs;

    bool shouldWalk (const std::string& real)
    {
        // The output check comes first because a created folder is never in walked and would
        // otherwise pass.
        for (const auto& out : outputs)
            if (isSameOrInside (real, out))
                return false;
        // insert reports false for a path already present, so each real folder is walked at most
        // once.
        return walked.insert (real).second;
    }
};

/** value with a point and so many decimals, whatever the user's locale. */
juce::String fixedDigits (double value, int digits)
{
    // The classic locale keeps '.' as the decimal point where the user's locale would write a
    // comma; fixedDigits (1.5, 3) gives "1.500".
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s << std::fixed << std::setprecision (digits) << value;
    return s.str();
}

juce::String fixed3 (double value) { return fixedDigits (value, 3); }

// Marks the folder as walked before anything is created, so a folder seen again through a link
// produces neither an output folder nor a failure entry.
void exportFolderInto (const juce::File& folder, const juce::File& dest, ExportReport& report, ExportWalk& walk,
                       const ExportOptions& options)
{
    if (! walk.shouldWalk (realPathOf (folder)))
        return;

    // The listing is taken before the target folder exists, so a target created inside the walked
    // folder is never among its own children. Hidden entries, such as CheckedFileWriter's
    // dot-named temporary files, are left out.
    auto children =
        folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*");
    // Sorting gives a name-ordered export, and report.failures follows the same order.
    children.sort();

    // When the name is taken in dest, a number is added instead of merging into or replacing the
    // existing folder.
    const auto target = dest.getNonexistentChildFile (folder.getFileName(), "", true);
    // isDirectory also catches a path that exists as a file after createDirectory reports no
    // failure. On failure the whole subtree is skipped and only the folder's name is reported.
    if (target.createDirectory().failed() || ! target.isDirectory())
    {
        report.failures.add (folder.getFileName());
        return;
    }
    // Recorded only after creation, so every later link into this new folder is refused by
    // shouldWalk.
    walk.outputs.push_back (realPathOf (target));

    for (const auto& child : children)
    {
        // Sub-folders recurse whatever their name. Files that are not curves are skipped without
        // an entry in the report.
        if (child.isDirectory())
            exportFolderInto (child, target, report, walk, options);
        else if (isCurveFile (child))
        {
            if (exportCurve (child, target, options))
                ++report.savedCount;
            else
                report.failures.add (child.getFileNameWithoutExtension());
        }
    }
}
} // namespace

//==============================================================================
ExportReport exportItem (const juce::File& item, const juce::File& dest, const ExportOptions& options)
{
    ExportReport report;

    // The destination must be an existing folder that is neither the item nor inside it, because
    // otherwise the export would write into what it walks. In that case the full destination path
    // is the only failure, and nothing is written.
    if (! dest.isDirectory() || dest == item || dest.isAChildOf (item))
    {
        report.failures.add (dest.getFullPathName());
        return report;
    }

    if (item.isDirectory())
        exportFolder (item, dest, report, options);
    else if (exportCurve (item, dest, options))
        ++report.savedCount;
    else
        report.failures.add (item.getFileNameWithoutExtension());

    return report;
}

void exportFolder (const juce::File& folder, const juce::File& dest, ExportReport& report, const ExportOptions& options)
{
    // Each call gets a fresh walk, so separate exports never share their visited or created
    // folders.
    ExportWalk walk;
    exportFolderInto (folder, dest, report, walk, options);
}

bool exportCurve (const juce::File& file, const juce::File& dest, const ExportOptions& options)
{
    // The copy holds exactly the bytes that were checked.
    juce::MemoryBlock bytes;
    // load puts the bytes it read and decoded into bytes, so the copy below is written from those
    // bytes rather than by reading the file a second time.
    const auto result = CurveFile::load (file, nullptr, &bytes);
    if (result == nullptr)
        return false;

    const auto name = file.getFileNameWithoutExtension();
    // The per-curve folder is numbered when the name is taken. It is created only after the curve
    // has loaded.
    const auto folder = dest.getNonexistentChildFile (name, "", true);
    if (folder.createDirectory().failed() || ! folder.isDirectory())
        return false;

    // Every step is written as `ok = step && ok`, so the step is evaluated before ok and still
    // runs after an earlier failure.
    bool ok = CheckedFileWriter::writeBytes (folder.getChildFile (file.getFileName()), bytes.getData(), bytes.getSize())
                  .wasOk();
    ok = result->writeCsv (folder.getChildFile (name + ".csv"), options.smoothing) && ok;
    ok = writeMonoFloatWav (folder.getChildFile (name + "_hFull.wav"), result->hFull.data(), (int) result->hFull.size(),
                           result->sampleRateHz)
         && ok;
    // Starts at 1: fromValueTree leaves harmonicIrs[0] empty, so the files are Name_h1 to
    // Name_h(N-1).
    for (size_t i = 1; i < result->harmonicIrs.size(); ++i)
        ok = writeMonoFloatWav (folder.getChildFile (name + "_h" + juce::String ((int) i) + ".wav"),
                                result->harmonicIrs[i].data(), (int) result->harmonicIrs[i].size(),
                                result->sampleRateHz)
             && ok;
    if (options.frd)
    {
        // One time for all FRD files of the curve, so they carry the same export date.
        const auto now = juce::Time::getCurrentTime();
        for (size_t i = 1; i < result->harmonicIrs.size(); ++i)
            ok = writeFrd (*result, (int) i, name, folder.getChildFile (name + "_h" + juce::String ((int) i) + ".frd"),
                           now, options.smoothing)
                 && ok;
    }
    return ok;
}

// The spectrum holds n floats as re/im pairs of an n/2-point transform, and only bins 0 to n/4
// (Nyquist) are read. Example: n = 8192, 48000 Hz, f = 1000 gives pos = 4096 * 1000 / 48000 =
// 85.33, so the result is 1/3 of the way from bin 85's dB to bin 86's.
float spectrumLevelDb (const std::vector<float>& spectrum, double f, double sampleRateHz)
{
    const auto n = (long long) spectrum.size();
    // A spectrum of at least 4 floats has bins 0 and 1. The negated test also rejects a NaN rate.
    if (n < 4 || ! (sampleRateHz > 0.0))
        return -200.0f;

    const auto nyquistBin = n / 4;
    const auto pos = (double) (n / 2) * f / sampleRateHz;
    // Frequencies below 0 read bin 0. Frequencies at or above Nyquist read the Nyquist bin, where
    // b equals a and the fraction has no effect.
    const auto a = (long long) std::clamp (std::floor (pos), 0.0, (double) nyquistBin);
    const auto b = std::min (a + 1, nyquistBin);
    const auto frac = std::clamp (pos - (double) a, 0.0, 1.0);

    const auto level = [&spectrum] (long long k)
    {
        const auto re = spectrum[(size_t) (2 * k)];
        const auto im = spectrum[(size_t) (2 * k + 1)];
        return powerToDb ((double) (re * re + im * im));
    };

    const auto la = level (a);
    const auto lb = level (b);
    return la + (lb - la) * (float) frac;
}

std::vector<float> csvLevelsDb (const DeconvolutionResult& r, int order, const std::vector<double>& frequencies,
                                int smoothing)
{
    // Static, so the reference below stays valid. An order outside 1 to size-1 reads this empty
    // spectrum, which spectrumLevelDb turns into -200 at every frequency.
    static const std::vector<float> none;
    const auto& spectrum =
        order >= 1 && (size_t) order < r.harmonicSpectra.size() ? r.harmonicSpectra[(size_t) order] : none;

    if (smoothing >= 1)
        return Smoothing::spectrumLevelsDb (spectrum, r.sampleRateHz, frequencies, smoothing);

    std::vector<float> levels (frequencies.size());
    for (size_t i = 0; i < frequencies.size(); ++i)
        levels[i] = spectrumLevelDb (spectrum, frequencies[i], r.sampleRateHz);
    return levels;
}

// All levels are computed once per order before any row is written, so the row loop only formats
// numbers. levels[0] stays empty and is never read, because both loops start at order 1.
juce::Result DeconvolutionResult::writeCsv (const juce::File& target, int smoothing) const
{
    const auto frequencies = FrequencyGrid::logarithmic (*this);
    const auto orders = harmonicIrs.size();

    // Reserved at once: appending row by row would copy the text again for every row.
    juce::String text ("freq_Hz");
    // Allows 16 bytes per cell. For example, 200 frequencies and 8 orders reserve 201 * 9 * 16 =
    // 28944 bytes.
    text.preallocateBytes ((frequencies.size() + 1) * (orders + 1) * 16);
    if (smoothing >= 1)
        text << " (smoothed " << Smoothing::describe (smoothing) << ")";
    std::vector<std::vector<float>> levels (orders);
    for (size_t i = 1; i < orders; ++i)
    {
        text << ",h" << (int) i << "_dB";
        levels[i] = csvLevelsDb (*this, (int) i, frequencies, smoothing);
    }
    text << "\n";

    for (size_t row = 0; row < frequencies.size(); ++row)
    {
        text << fixed3 (frequencies[row]);
        for (size_t i = 1; i < orders; ++i)
            text << "," << fixed3 ((double) levels[i][row]);
        text << "\n";
    }

    return CheckedFileWriter::writeText (target, text, "\r\n");
}

//==============================================================================
namespace
{
// Maps any angle into (-180, 180]. fmod keeps the sign, so 190 gives -170, -180 gives 180, and 540
// gives 180.
double wrapDegrees (double degrees)
{
    auto d = std::fmod (degrees, 360.0);
    if (d > 180.0)
        d -= 360.0;
    else if (d <= -180.0)
        d += 360.0;
    return d;
}
} // namespace

std::vector<double> phaseDegrees (const DeconvolutionResult& r, int order, const std::vector<double>& frequencies)
{
    std::vector<double> phases (frequencies.size(), 0.0);
    // The order needs a window as well as a spectrum, because the delay below is measured from the
    // left edge of its window.
    if (order < 1 || (size_t) order >= r.harmonicSpectra.size() || (size_t) order >= r.windows.size())
        return phases;

    const auto& spectrum = r.harmonicSpectra[(size_t) order];
    const auto n = (long long) spectrum.size();
    const auto fs = r.sampleRateHz;
    const auto expected = DeconvolutionAnalysis::expectedImpulseIndex (r, order);
    // A non-finite expected arrival would make every turn NaN, so the phases stay 0 instead.
    if (n < 4 || ! (fs > 0.0) || ! std::isfinite (expected))
        return phases;

    // IR sample j is hFull sample left + j, so the impulse sits at `delay` in the IR; bin k of
    // the M-point transform is turned forward by 2*pi*k*delay/M to put it at time zero.
    const auto bins = n / 2;
    const auto nyquistBin = n / 4;
    // For example, an expected arrival at hFull sample 1010 with window left 1000 gives delay 10.
    const auto delay = expected - (double) r.windows[(size_t) order].left;

    const auto phaseAt = [&] (long long k)
    {
        const double re = spectrum[(size_t) (2 * k)];
        const double im = spectrum[(size_t) (2 * k + 1)];
        // Only the fractional turn is kept before it becomes degrees. With k = 85, delay = 10 and
        // bins = 4096, that is 0.2075 turns, so 74.7 degrees is added to the measured angle.
        const auto turns = std::fmod ((double) k * delay / (double) bins, 1.0);
        return wrapDegrees (juce::radiansToDegrees (std::atan2 (im, re)) + 360.0 * turns);
    };
    const auto binHasLevel = [&] (long long k)
    {
        const auto re = spectrum[(size_t) (2 * k)];
        const auto im = spectrum[(size_t) (2 * k + 1)];
        // A bin with power at or below 1e-30 counts as silent, since atan2 of such tiny values
        // gives an arbitrary angle.
        return re * re + im * im > 1e-30f;
    };

    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        // The same neighbours and fraction as the levels (spectrumLevelDb).
        const auto pos = (double) bins * frequencies[i] / fs;
        const auto a = (long long) std::clamp (std::floor (pos), 0.0, (double) nyquistBin);
        const auto b = std::min (a + 1, nyquistBin);
        const auto frac = std::clamp (pos - (double) a, 0.0, 1.0);

        // When both neighbours are silent, the phase keeps its 0. When one is silent, the other's
        // phase is used without interpolation.
        if (! binHasLevel (a) && ! binHasLevel (b))
            continue;
        if (! binHasLevel (b))
            phases[i] = phaseAt (a);
        else if (! binHasLevel (a))
            phases[i] = phaseAt (b);
        else
        {
            const auto pa = phaseAt (a);
            // The difference is wrapped first, so the interpolation takes the short way round. 170
            // and -170 at frac 0.5 give 170 + 20 * 0.5 = 180, not 0.
            phases[i] = wrapDegrees (pa + wrapDegrees (phaseAt (b) - pa) * frac);
        }
    }
    return phases;
}

juce::Result writeFrd (const DeconvolutionResult& r, int order, const juce::String& curveName, const juce::File& target,
                       juce::Time exportTime, int smoothing)
{
    // Indexed by order. Entry 0 is never used, because the label is only added for orders 1 to 6.
    static const char* const labels[] = { "", "h1 (linear)", "h2", "h3", "h4", "h5", "h6+ residual" };
    const auto& p = r.parameters;
    const auto frequencies = FrequencyGrid::logarithmic (r);
    const auto phases = phaseDegrees (r, order, frequencies);
    const auto levels = csvLevelsDb (r, order, frequencies, smoothing);

    juce::String text;
    // About 48 bytes per data line plus room for the comment header.
    text.preallocateBytes (1024 + frequencies.size() * 48);
    text << "* " << JUCE_APPLICATION_NAME_STRING << " " << JUCE_APPLICATION_VERSION_STRING << "\n";
    text << "* Curve: " << curveName << "\n";
    text << "* Harmonic order: " << order;
    if (order >= 1 && order <= 6)
        text << " (" << labels[order] << ")";
    text << "\n";
    text << "* Sweep: " << (p.sweepType == NovakSss ? "Novak SSS (synced)" : "Farina ESS (log)") << ", "
         << fixed3 (p.startFrequencyHz) << " Hz to " << fixed3 (p.endFrequencyHz) << " Hz, "
         << juce::String (p.sweepTimeSec, 6) << " s, " << juce::String (r.sampleRateHz) << " Hz\n";
    if (smoothing >= 1)
        text << "* Smoothing: " << Smoothing::describe (smoothing) << " (levels only, not the phase)\n";
    text << "* Phase: 0 degrees at the " << (order == 1 ? "linear impulse's" : "harmonic's") << " expected arrival\n";
    // Both the CSV and the FRD files of one export share this time, which is passed in from
    // exportCurve.
    text << "* Exported: " << exportTime.toISO8601 (true) << "\n";
    text << "* Freq(Hz) SPL(dB) Phase(degrees)\n";

    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        // Rounded before the wrap, so the text never reads -180.000 or -0.000.
        auto phase = wrapDegrees (std::round (phases[i] * 1000.0) / 1000.0);
        // -0.0 compares equal to 0.0, so this assignment replaces a negative zero with positive
        // zero before formatting.
        if (phase == 0.0)
            phase = 0.0;
        text << fixed3 (frequencies[i]) << "\t" << fixed3 ((double) levels[i]) << "\t" << fixed3 (phase) << "\n";
    }

    return CheckedFileWriter::writeText (target, text, "\r\n");
}

juce::Result writeDistortionCsv (const DistortionTable& table, const juce::File& target)
{
    juce::String text;
    // 96 bytes per row covers nine cells with up to 6 decimals each.
    text.preallocateBytes (1024 + table.rows.size() * 96); // one allocation, not one per row
    text << "# Harmonic distortion in percent of the fundamental: order k read at k x f on its own curve,"
            " relative to h1 at f (the rule of the THD at 1 kHz).\n";
    text << "# Empty cell: k x f lies above the band's end (" << fixedDigits (table.bandEndHz, 3)
         << " Hz) or the order has no level; thd_pct counts only the filled cells.\n";
    // Which low-frequency line is written depends on whether the table has a finite limit. A
    // non-finite limit gets the "no row is reliable" wording.
    if (std::isfinite (table.lowFrequencyLimitHz))
        text << "# unresolved = 1: below " << fixedDigits (table.lowFrequencyLimitHz, 3)
             << " Hz (1.25 / window fade) the harmonic windows cannot resolve the curves; those rows are not"
                " reliable.\n";
    else
        text << "# unresolved = 1: without a window fade the harmonic windows cannot resolve the curves at any"
                " frequency; no row is reliable.\n";
    if (table.smoothing >= 1)
        text << "# Smoothing: every order's curve, h1's included, smoothed to " << Smoothing::describe (table.smoothing)
             << " before the reading.\n";
    // The fade-out note is written only when that limit lies inside the band.
    if (table.highFrequencyLimitHz < table.bandEndHz)
        text << "# unresolved = 1 also where an order is read above " << fixedDigits (table.highFrequencyLimitHz, 3)
             << " Hz, inside the sweep's fade-out, where the levels read low.\n";
    text << "# noise_pct: the noise floor read as h2 is read (noise at 2 x f against h1 at f), from a stretch of"
            " the response before the harmonics; an order near it is noise, not distortion. Empty where the"
            " stretch does not hold all of the noise.\n";
    text << "freq_Hz,h2_pct,h3_pct,h4_pct,h5_pct,h6_pct,thd_pct,noise_pct,unresolved\n";

    for (const auto& row : table.rows)
    {
        text << fixedDigits (row.frequencyHz, 3);
        // percent is indexed by order, and only orders 2 to 6 are written. A NaN leaves the cell
        // empty but keeps its comma, so the columns stay aligned.
        for (int k = 2; k <= 6; ++k)
        {
            text << ",";
            if (! std::isnan (row.percent[(size_t) k]))
                text << fixedDigits (row.percent[(size_t) k], 6);
        }
        // thd_pct is written without a NaN test, unlike the order and noise cells.
        text << "," << fixedDigits (row.thdPercent, 6) << ",";
        if (! std::isnan (row.noisePercent))
            text << fixedDigits (row.noisePercent, 6);
        // The column is named unresolved, so the flag is the inverse of row.resolved.
        text << "," << (row.resolved ? "0" : "1") << "\n";
    }

    return CheckedFileWriter::writeText (target, text, "\r\n");
}

namespace
{
/** A number with digits decimals, or an empty cell for NaN. */
juce::String cell (double value, int digits)
{
    // Used by the level-series files, where a missing reading is written as an empty cell rather
    // than as "nan".
    return std::isnan (value) ? juce::String() : fixedDigits (value, digits);
}
} // namespace

// One row per point from series.points(), written in the header's column order. Only level_dBFS
// and clipped are always filled; the other cells may be empty.
juce::Result writeLevelSeriesCsv (const LevelSeries& series, const juce::File& target)
{
    juce::String text;
    text.preallocateBytes (1024 + series.steps.size() * 128);
    text << "# Level series at " << fixedDigits (series.atHz, 3)
         << " Hz: each step one sweep at level_dBFS (its peak). h1_dB: the fundamental as the analysis reads it"
            " (the chain's gain); out_dB = level_dBFS + h1_dB; compression_dB: h1_dB against the first step's.\n";
    text << "# Orders in percent of the fundamental, order k read at k x f; orders above "
         << fixedDigits (series.countedUpToHz, 3)
         << " Hz (the sweep's fade-out) are not counted (empty). clipped = 1: the recording reached full"
            " scale, its distortion is the input's.\n";
    text << "level_dBFS,h1_dB,out_dB,compression_dB,thd_pct,h2_pct,h3_pct,h4_pct,h5_pct,h6plus_pct,clipped\n";

    for (const auto& point : series.points())
    {
        text << fixedDigits (point.levelDbfs, 3) << "," << cell (point.h1Db, 4) << "," << cell (point.outDb, 4) << ","
             << cell (point.compressionDb, 4) << "," << cell (point.thdPercent, 6);
        // percent is indexed by order; k = 6 fills the h6plus_pct column.
        for (int k = 2; k <= 6; ++k)
            text << "," << cell (point.percent[(size_t) k], 6);
        text << "," << (point.clipped ? "1" : "0") << "\n";
    }

    return CheckedFileWriter::writeText (target, text, "\r\n");
}

juce::Result writeMaxLevelCsv (const LevelSeries& series, const juce::File& target)
{
    juce::String text;
    text.preallocateBytes (1024 + series.frequencies.size() * 96);
    text << "# Highest levels of a level series: the drive level (the sweep's peak, dBFS) at which the THD first"
            " reaches 1, 3 and 10 %, linear in log(THD) between the two steps around it, and the fundamental's"
            " output level there (out = level + h1).\n";
    text << "# Empty cell: the series does not reach that THD, or its first step already exceeds it. Steps whose"
            " input clipped do not count; orders above "
         << fixedDigits (series.countedUpToHz, 3) << " Hz are not counted.\n";
    text << "freq_Hz,level_at_1pct_dBFS,level_at_3pct_dBFS,level_at_10pct_dBFS,out_at_1pct_dB,out_at_3pct_dB,"
            "out_at_10pct_dB\n";

    // The three drive levels come first, then the three output levels, each in its array's order,
    // matching the header's 1, 3, 10 % order.
    for (const auto& row : series.maxLevels())
    {
        text << fixedDigits (row.frequencyHz, 3);
        for (const auto level : row.levelDbfs)
            text << "," << cell (level, 3);
        for (const auto out : row.outDb)
            text << "," << cell (out, 3);
        text << "\n";
    }

    return CheckedFileWriter::writeText (target, text, "\r\n");
}
