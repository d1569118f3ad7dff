/*
 * Implements the plot command, which paints the program's result panel, or its level-series card,
 * off screen into a PNG. runPlot checks the options in a fixed order: help, the required --out,
 * the picture size, then either hands over to plotLevelSeries or checks the panel options. It then
 * loads the live curve and the library curves, configures a PlotPanel, and runs the message loop
 * until the panel's background preparation has finished. writePicture paints and encodes the
 * picture and writes the file only as its last step, so a failure at any earlier point leaves no
 * file behind.
 */
#include "CheckedFileWriter.h"
#include "CommandLine.h"
#include "CurveFile.h"
#include "LevelSeriesFolder.h"
#include "LevelSeriesView.h"
#include "MessageLoop.h"
#include "PlotPanel.h"

namespace kalvor
{
namespace
{
// Printed by --help ahead of the option list; the exit codes it promises have to match the codes
// the fail calls below return.
constexpr const char* plotUsage =
    "Usage: kalvor plot [--live CURVE.orvcurve] [CURVE.orvcurve ...] --out FILE.png [options]\n\n"
    "Renders the result panel of the main window into a PNG, without a display: the --live\n"
    "curve as the current measurement (axes fitted to it), every other curve as a visible\n"
    "library curve with dash styles 0, 1, 2 ... in argument order, named by its file name.\n"
    "--smooth N smooths the frequency curves to 1/N octave (the THD box and markers are not).\n"
    "The distortion view shows h2 ... h6+ and the THD relative to the fundamental with the\n"
    "noise floor (library curves: their THD).\n"
    "With --level-series DIR it draws the level series whose curves DIR holds (as kalvor\n"
    "measure --level-series writes them) instead: THD and h2 ... h5 and the compression\n"
    "against level at --at-hz (default 1000), and the level at 1, 3 and 10 % THD against\n"
    "frequency.\n"
    "Exits 2 on bad options, 1 with one line saying why when a curve cannot be read or the\n"
    "PNG cannot be written (nothing is written then).";

// Built once as a function-local static, so parseOptions and printOptions both read the same list;
// the help column of each entry is printed exactly as it is written here.
const std::vector<OptionSpec>& plotOptionSpecs()
{
    static const std::vector<OptionSpec> specs {
        { "--live", true, "CURVE.orvcurve        the current measurement" },
        { "--out", true, "FILE.png               the picture to write (required)" },
        { "--max-order", true, "N                highest harmonic order shown, 1..6 (default 6)" },
        { "--thd", false, "                      THD markers and the THD box at 1 kHz" },
        { "--ir-scale", true, "linear|db         the impulse response's y scale (default linear)" },
        { "--view", true, "both|frequency|time|distortion   which cards (default both)" },
        { "--distortion", false, "               the upper card in the distortion view" },
        { "--units", true, "percent|db           the distortion view's y axis (default percent)" },
        { "--width", true, "W                    picture width in pixels, 200..8000 (default 1082)" },
        { "--height", true, "H                   picture height in pixels, 200..8000 (default 980)" },
        { "--no-legend", false, "                cards without legends" },
        smoothOption,
        { "--level-series", true, "DIR        a folder of curves of one design at several levels" },
        { "--at-hz", true, "F                   the level series' frequency (default 1000)" },
    };
    return specs;
}

// Relative arguments are resolved against the current working directory, while getChildFile
// returns an absolute argument as it is given.
juce::File fileFromArgument (const juce::String& argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (argument);
}

// When the option is absent, value keeps the caller's default (1082 or 980) and the function
// succeeds; "--width 150" or "--width abc" sets error and returns false.
bool readSize (const ParsedOptions& parsed, const juce::String& name, int& value, juce::String& error)
{
    if (! parsed.has (name))
        return true;
    if (parseInteger (parsed.values.at (name), value) && value >= 200 && value <= 8000)
        return true;
    error =
        "option " + name + " needs a whole number of pixels from 200 to 8000, got \"" + parsed.values.at (name) + "\"";
    return false;
}

// On failure it prints one line naming the full path and the loader's reason and returns null, so
// callers only need to return exitFailure.
std::shared_ptr<DeconvolutionResult> loadCurve (const juce::String& argument, std::ostream& err)
{
    const auto file = fileFromArgument (argument);
    juce::String problem;
    auto result = CurveFile::load (file, &problem);
    if (result == nullptr)
        err << "kalvor: " << file.getFullPathName() << " is not a valid curve file: " << problem << std::endl;
    return result;
}

/** Paints component (already sized) on the main window's background and writes it as a PNG. */
int writePicture (juce::Component& component, const juce::File& target, std::ostream& out, std::ostream& err)
{
    // The size is taken from the component, so it must be sized before this is called.
    const auto width = component.getWidth(), height = component.getHeight();
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        // The Graphics context lives only in this block, so it is released before the image is
        // encoded.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff131a27)); // the main window's background around the cards
        component.paintEntireComponent (g, true);
    }

    // The PNG is encoded fully in memory first, so an encoding failure never leaves a partial
    // file.
    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, png))
        return fail (err, "cannot encode the picture as PNG");

    if (const auto written = CheckedFileWriter::writeBytes (target, png.getData(), png.getDataSize()); written.failed())
        return fail (err, "cannot write " + target.getFullPathName() + ": " + written.getErrorMessage());

    // Success is reported on out with the final pixel size, for example "(1082 x 980)" when the
    // defaults are used.
    out << "Wrote " << target.getFullPathName() << " (" << width << " x " << height << ")" << std::endl;
    return exitOk;
}

// Width and height have already been checked by runPlot; every option that only shapes the panel,
// and any positional curve, is a usage error in this mode.
int plotLevelSeries (const ParsedOptions& parsed, int width, int height, std::ostream& out, std::ostream& err)
{
    for (const auto* name :
         { "--live", "--max-order", "--thd", "--ir-scale", "--view", "--distortion", "--units", "--smooth" })
        if (parsed.has (name))
            return fail (err, "option " + juce::String (name) + " does not apply to --level-series", exitUsage);
    if (! parsed.positional.isEmpty())
        return fail (err, "--level-series draws the curves of its folder; no other curves apply", exitUsage);

    // For example, "--at-hz 0" or "--at-hz -5" is refused, while "--at-hz 2000" reads the series
    // at 2 kHz.
    double atHz = 1000.0;
    if (parsed.has ("--at-hz") && ! (parseNumber (parsed.values.at ("--at-hz"), atHz) && atHz > 0.0))
        return fail (err, "option --at-hz needs a number above 0, got \"" + parsed.values.at ("--at-hz") + "\"",
                     exitUsage);

    const auto folder = fileFromArgument (parsed.values.at ("--level-series"));
    if (! folder.isDirectory())
        return fail (err, folder.getFullPathName() + " is not a folder");
    juce::String problem;
    // An empty result means failure, with the reason left in problem; on success the series is
    // moved into the view.
    auto series = LevelSeriesFolder::load (folder, atHz, problem);
    if (! series)
        return fail (err, problem);

    const auto target = fileFromArgument (parsed.values.at ("--out"));
    // The output folder is checked before anything is rendered, so a missing folder fails without
    // doing any drawing.
    if (! target.getParentDirectory().isDirectory())
        return fail (err, "cannot write " + target.getFullPathName() + ": its folder does not exist");

    // The upper card of the window in its "Level Series" view, alone.
    PlotCard card;
    LevelSeriesView view;
    card.title.setText ("Level Series", juce::dontSendNotification);
    card.addAndMakeVisible (view);
    card.setSize (width, height);
    view.setSeries (std::move (*series));
    return writePicture (card, target, out, err);
}

// Runs the plot command and returns the process exit code; unknown or malformed options and help
// are handled before any file is touched.
int runPlot (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedOptions parsed;
    juce::String error;
    // Any parse error is a usage error (exitUsage).
    if (! parseOptions (args, plotOptionSpecs(), parsed, error))
        return fail (err, error, exitUsage);
    if (parsed.helpRequested)
    {
        out << plotUsage << "\n\nOptions:\n";
        printOptions (out, plotOptionSpecs());
        out.flush();
        return exitOk;
    }

    // --out is checked before any curve is loaded, so a missing target costs nothing.
    if (! parsed.has ("--out"))
        return fail (err, "missing --out FILE.png (see --help)", exitUsage);

    int width = 1082, height = 980;
    if (! readSize (parsed, "--width", width, error) || ! readSize (parsed, "--height", height, error))
        return fail (err, error, exitUsage);

    // This branch comes before the --at-hz check, so --at-hz is refused only outside level-series
    // mode.
    if (parsed.has ("--level-series"))
        return plotLevelSeries (parsed, width, height, out, err);
    if (parsed.has ("--at-hz"))
        return fail (err, "option --at-hz applies only with --level-series", exitUsage);

    int maxOrder = 6;
    if (parsed.has ("--max-order")
        && (! parseInteger (parsed.values.at ("--max-order"), maxOrder) || maxOrder < 1 || maxOrder > 6))
        return fail (err,
                     "option --max-order needs a whole number from 1 to 6, got \"" + parsed.values.at ("--max-order")
                         + "\"",
                     exitUsage);

    // --view distortion is the frequency-only layout with the distortion card on top, while
    // --distortion alone changes only the upper card; so "--view time --distortion" is refused
    // below, but "--view both --distortion" is accepted.
    int viewMode = Both;
    auto upperView = parsed.has ("--distortion") ? DistortionView : LevelsView;
    if (parsed.has ("--view"))
    {
        const auto view = parsed.values.at ("--view");
        if (view == "both")
            viewMode = Both;
        else if (view == "frequency")
            viewMode = FrequencyOnly;
        else if (view == "time")
            viewMode = TimeOnly;
        else if (view == "distortion")
        {
            viewMode = FrequencyOnly;
            upperView = DistortionView;
        }
        else
            return fail (err, "option --view needs both, frequency, time or distortion, got \"" + view + "\"",
                         exitUsage);
    }
    if (parsed.has ("--distortion") && viewMode == TimeOnly)
        return fail (err, "option --distortion needs a view with the upper card (both or frequency)", exitUsage);

    // This is checked after the view is resolved, so "--view both --units db" fails while "--view
    // both --distortion --units db" passes.
    auto units = DistortionUnits::percent;
    if (parsed.has ("--units"))
    {
        const auto text = parsed.values.at ("--units");
        if (upperView != DistortionView)
            return fail (err, "option --units needs --view distortion or --distortion", exitUsage);
        if (text == "db")
            units = DistortionUnits::decibels;
        else if (text != "percent")
            return fail (err, "option --units needs percent or db, got \"" + text + "\"", exitUsage);
    }

    int smoothing = 0;
    // readSmoothing returns an exit code only when it has already reported a problem; otherwise
    // smoothing holds the 1/N-octave value, or 0 when the option is absent.
    if (const auto stop = readSmoothing (parsed, smoothing, err))
        return *stop;

    auto timeScale = TimePlot::Scale::linear;
    if (parsed.has ("--ir-scale"))
    {
        const auto scale = parsed.values.at ("--ir-scale");
        if (scale == "db")
            timeScale = TimePlot::Scale::decibels;
        else if (scale != "linear")
            return fail (err, "option --ir-scale needs linear or db, got \"" + scale + "\"", exitUsage);
    }

    std::shared_ptr<DeconvolutionResult> live;
    // The live curve is loaded before the library curves; an unreadable file stops the command,
    // and loadCurve has already printed why.
    if (parsed.has ("--live") && (live = loadCurve (parsed.values.at ("--live"), err)) == nullptr)
        return exitFailure;

    // Each library curve's dash style is its index in this vector, which is its argument position
    // (first 0, then 1, ...). Its name is the file name without extension, so "runs/a.orvcurve"
    // becomes "a".
    std::vector<VisibleCurve> curves;
    for (const auto& argument : parsed.positional)
    {
        auto result = loadCurve (argument, err);
        if (result == nullptr)
            return exitFailure;
        curves.push_back (
            { fileFromArgument (argument).getFileNameWithoutExtension(), std::move (result), (int) curves.size() });
    }

    // The target folder is checked only after every curve has loaded, so curve errors are reported
    // first.
    const auto target = fileFromArgument (parsed.values.at ("--out"));
    if (! target.getParentDirectory().isDirectory())
        return fail (err, "cannot write " + target.getFullPathName() + ": its folder does not exist");

    // Every setting is applied before the curves and the live result are handed over, and the
    // panel is sized before painting, which writePicture relies on.
    PlotPanel panel;
    panel.setSize (width, height);
    panel.setMaxOrder (maxOrder);
    panel.setShowThd (parsed.has ("--thd"));
    panel.setViewMode (viewMode);
    panel.setSmoothing (smoothing);
    panel.setTimeScale (timeScale);
    panel.setDistortionUnits (units);
    panel.setUpperView (upperView);
    panel.setLegendVisible (! parsed.has ("--no-legend"));
    panel.setLibraryCurves (std::move (curves));
    if (live != nullptr)
    {
        // Shown as a fresh measurement: the axes fit it.
        live->autoScaleViews = 1;
        panel.setResult (live);
    }

    // Summaries, dB lines and smoothed curves are prepared off the message thread, as in the
    // window; the picture waits for all of them.
    if (! runMessageLoopUntil ([&] { return panel.isUpToDate(); }, 120000))
        return fail (err, "the curves were not prepared in time");

    // Paints the panel only once isUpToDate has held, so the picture shows finished curves.
    return writePicture (panel, target, out, err);
}
} // namespace

// Registers the command's name, its one-line description for the command list, and runPlot as its
// runner.
Command makePlotCommand() { return { "plot", "render the result plots of curve files into a PNG", runPlot }; }
} // namespace kalvor
