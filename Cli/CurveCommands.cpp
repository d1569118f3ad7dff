/*
 * Implements the info and export commands and the save and option helpers that other commands
 * share. Every path argument is resolved against the working directory by fileFromArgument. info
 * loads a curve file through CurveFile::load and prints describeCurve's JSON. It can also write a
 * distortion CSV through saveDistortionCsv, smoothed as readSmoothing allows. export passes its
 * two positionals and an ExportOptions to exportItem, and reports from the returned failure list.
 * The save helpers create the missing parent folder before writing, and each turns a failed Result
 * into one line on err and exitFailure.
 */
#include "CommandLine.h"
#include "CurveExport.h"
#include "CurveFile.h"
#include "DistortionTable.h"
#include "ResultJson.h"
#include "Smoothing.h"

namespace kalvor
{
namespace
{
juce::File fileFromArgument (const juce::String& argument)
{
    // getChildFile keeps an absolute argument as it is and places a relative one under the working
    // directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

juce::var describeParameters (const SweepParameters& p)
{
    auto* o = new juce::DynamicObject();
    // The sweep type and the fade shape are stored as their numeric enum values, not as names.
    o->setProperty ("sweepType", p.sweepType);
    o->setProperty ("startFrequencyHz", p.startFrequencyHz);
    o->setProperty ("endFrequencyHz", p.endFrequencyHz);
    o->setProperty ("sweepTimeSec", p.sweepTimeSec);
    o->setProperty ("preSilenceSec", p.preSilenceSec);
    o->setProperty ("postSilenceSec", p.postSilenceSec);
    o->setProperty ("fadeInSec", p.fadeInSec);
    o->setProperty ("fadeOutSec", p.fadeOutSec);
    o->setProperty ("irWindowFadeSec", p.irWindowFadeSec);
    o->setProperty ("fadeShape", p.fadeShape);
    o->setProperty ("levelDbfs", p.levelDbfs);
    o->setProperty ("sampleRate", p.sampleRate);
    return juce::var (o);
}

juce::var describeCurve (const DeconvolutionResult& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("sampleRateHz", r.sampleRateHz);
    o->setProperty ("linearPeakIndex", r.linearPeakIndex);
    o->setProperty ("sweepTotalSamples", r.sweepTotalSamples);
    // harmonicCount counts every entry of harmonicIrs, while irSamples starts at index 1. With
    // seven entries, harmonicCount is 7 and irSamples lists six sizes.
    o->setProperty ("harmonicCount", (int) r.harmonicIrs.size());
    o->setProperty ("hFullSamples", (int) r.hFull.size());

    juce::Array<juce::var> irSamples;
    for (size_t i = 1; i < r.harmonicIrs.size(); ++i)
        irSamples.add ((int) r.harmonicIrs[i].size());
    o->setProperty ("irSamples", irSamples);

    juce::Array<juce::var> windows;
    for (const auto& w : r.windows)
    {
        auto* window = new juce::DynamicObject();
        window->setProperty ("left", w.left);
        window->setProperty ("center", w.center);
        window->setProperty ("right", w.right);
        windows.add (juce::var (window));
    }
    o->setProperty ("windows", windows);
    o->setProperty ("sweepParameters", describeParameters (r.parameters));
    // addLevels adds its level fields to the same object, after the stored fields.
    addLevels (*o, r);
    return juce::var (o);
}

constexpr const char* infoUsage = "Usage: kalvor info CURVE.orvcurve [--distortion-csv OUT.csv [--smooth N]]\n\n"
                                  "Prints the fields stored in a curve file as one JSON object, with the levels\n"
                                  "of h1 to h6 at 1 kHz (levelsDb, -200 where absent) and the THD at 1 kHz.\n"
                                  "--distortion-csv also writes h2..h6 and the THD against the fundamental's\n"
                                  "frequency, from curves smoothed to 1/N octave with --smooth N. Exits 1 with\n"
                                  "one line saying why when the file is not a valid\n"
                                  "curve file.";

constexpr const char* exportUsage =
    "Usage: kalvor export ITEM DEST [--frd] [--smooth N]\n\n"
    "Exports a curve file or a folder of curves into the existing folder DEST: per\n"
    "curve a folder with a copy of the curve, a CSV of the harmonic levels (48 rows\n"
    "per octave) and mono 32-bit float WAV files of hFull and of every harmonic IR.\n"
    "--frd adds Name_h1.frd ... Name_h6.frd: frequency, level (as in the CSV) and phase\n"
    "(0 degrees at the order's expected impulse) for speaker and crossover design tools.\n"
    "--smooth N smooths the CSV's and the FRD files' levels to 1/N octave.\n"
    "Exits 0 when every curve was saved, 1 otherwise.";

int runInfo (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedOptions parsed;
    if (const auto stop = beginCommand (args, { distortionCsvOption, smoothOption }, infoUsage, { "CURVE.orvcurve" },
                                        parsed, out, err))
        return *stop;

    int smoothing = 0;
    if (const auto stop = readSmoothing (parsed, smoothing, err))
        return *stop;
    // This is refused before the curve file is loaded, so a bad combination exits with exitUsage
    // even for a missing file.
    if (smoothing > 0 && ! parsed.has ("--distortion-csv"))
        return fail (err, "--smooth applies to --distortion-csv, which is missing", exitUsage);

    const auto file = fileFromArgument (parsed.positional[0]);
    juce::String problem;
    const auto result = CurveFile::load (file, &problem);
    if (result == nullptr)
    {
        err << "kalvor: " << file.getFullPathName() << " is not a valid curve file: " << problem << std::endl;
        return exitFailure;
    }

    // The CSV is written before the JSON is printed, so a failed CSV write exits with its code and
    // prints no JSON.
    if (parsed.has ("--distortion-csv"))
        if (const auto code = saveDistortionCsv (*result, parsed.values.at ("--distortion-csv"), err, smoothing);
            code != exitOk)
            return code;

    out << toJson (describeCurve (*result)) << std::endl;
    return exitOk;
}

int runExport (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    // The --frd help text starts with spaces in place of a value placeholder, so its description
    // lines up with those of options that take a value.
    const std::vector<OptionSpec> specs {
        { "--frd", false, "                       also write an FRD file (frequency, dB, phase) per harmonic order" },
        smoothOption,
    };

    ParsedOptions parsed;
    if (const auto stop = beginCommand (args, specs, exportUsage, { "ITEM", "DEST" }, parsed, out, err))
        return *stop;

    ExportOptions options;
    options.frd = parsed.has ("--frd");
    if (const auto stop = readSmoothing (parsed, options.smoothing, err))
        return *stop;
    const auto dest = fileFromArgument (parsed.positional[1]);
    const auto report = exportItem (fileFromArgument (parsed.positional[0]), dest, options);

    // Partial success still counts as failure: the saved count is printed together with the names
    // that failed, and the exit code is exitFailure.
    if (! report.failures.isEmpty())
    {
        out << "Saved " << report.savedCount
            << " curve(s). These could not be saved: " << report.failures.joinIntoString (", ") << std::endl;
        return exitFailure;
    }

    out << "Saved " << report.savedCount << " curve(s) to " << dest.getFullPathName() << std::endl;
    return exitOk;
}
} // namespace

int saveCurveFile (const DeconvolutionResult& result, const juce::String& path, std::ostream& err)
{
    const auto file = fileFromArgument (path);
    // createDirectory also succeeds when the folder already exists. The file is written only if
    // the folder is there, so the single Result carries whichever step failed.
    auto written = file.getParentDirectory().createDirectory();
    if (written.wasOk())
        written = result.saveToFile (file);
    if (written.failed())
    {
        err << "kalvor: cannot write the curve file " << file.getFullPathName() << ": " << written.getErrorMessage()
            << std::endl;
        return exitFailure;
    }
    return exitOk;
}

const OptionSpec distortionCsvOption { "--distortion-csv", true,
                                       "OUT.csv     also write h2..h6 and the THD in percent against the\n"
                                       "                                fundamental's frequency" };

const OptionSpec smoothOption { "--smooth", true,
                                "N                 smooth the levels to 1/N octave, N = 1, 3, 6, 12, 24 or 48" };

// smoothing is reset first, so callers get 0 when --smooth is absent. A refused value returns
// exitUsage, and the caller must stop.
std::optional<int> readSmoothing (const ParsedOptions& parsed, int& smoothing, std::ostream& err)
{
    smoothing = 0;
    if (! parsed.has ("--smooth"))
        return std::nullopt;

    const auto& value = parsed.values.at ("--smooth");
    // parseInteger refuses non-integers such as "3.5". isFraction then limits the value to the
    // offered fractions, so "5" is refused too.
    if (! parseInteger (value, smoothing) || ! Smoothing::isFraction (smoothing))
        return fail (err, "option --smooth needs 1, 3, 6, 12, 24 or 48 (1/N octave), got \"" + value + "\"", exitUsage);
    return std::nullopt;
}

int saveDistortionCsv (const DeconvolutionResult& result, const juce::String& path, std::ostream& err, int smoothing)
{
    const auto file = fileFromArgument (path);
    auto written = file.getParentDirectory().createDirectory();
    // DistortionTable::compute receives the smoothing fraction, with 0 meaning unsmoothed. The
    // table is built only after the folder exists.
    if (written.wasOk())
        written = writeDistortionCsv (DistortionTable::compute (result, smoothing), file);
    if (written.failed())
    {
        err << "kalvor: cannot write the distortion table " << file.getFullPathName() << ": "
            << written.getErrorMessage() << std::endl;
        return exitFailure;
    }
    return exitOk;
}

Command makeInfoCommand() { return { "info", "print the fields stored in a curve file", runInfo }; }

Command makeExportCommand()
{
    return { "export", "export a curve or a folder of curves as curve copies, CSV and WAV", runExport };
}
} // namespace kalvor
