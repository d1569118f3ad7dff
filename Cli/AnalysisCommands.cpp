/*
 * Provides the analyze and selftest commands. analyze checks its options and reads the WAV file,
 * then builds the sweep at the recording's own sample rate. It can find or drop the chain's
 * latency, and checks that one whole sweep period remains after it. It then deconvolves that
 * period, may write a curve file and a distortion table, and prints one JSON summary. selftest
 * runs the fixed sweep self-test, prints its verdict and report, and turns its code into the exit
 * code. The two make* functions hand each handler to the command table together with its name and
 * summary.
 */
#include "CommandLine.h"
#include "ConvolutionEngine.h"
#include "ResultJson.h"
#include "SweepSelfTest.h"
#include "WavFiles.h"

namespace kalvor
{
namespace
{
// The usage text given to beginCommand; it is the only description of the command's options and
// output.
constexpr const char* analyzeUsage =
    "Usage: kalvor analyze RECORDING.wav [sweep options] [--latency N | --find-latency] [--curve OUT]\n"
    "                      [--distortion-csv OUT.csv [--smooth N]]\n\n"
    "Analyses one sweep period of a recording made while the sweep buffer was played once,\n"
    "starting with the first played sample (it may be longer). The sweep is generated from\n"
    "the options; its sample rate defaults to the WAV's own. --find-latency finds the chain's\n"
    "delay in the recording and drops it, --latency N drops N samples, neither drops nothing.\n"
    "Channel 0 is analysed. Prints one JSON object: latencySamples, linearPeakIndex,\n"
    "hFullSamples, hFullPeakIndex, windows, levelsDb (h1..h5 and the residual, each read at\n"
    "k x 1000 Hz on its own curve, -200 where absent) and thdPercent (at 1 kHz).\n"
    "--curve also stores the result as a curve file; --distortion-csv writes h2..h6 and\n"
    "the THD in percent against the fundamental's frequency, from curves smoothed to 1/N\n"
    "octave with --smooth N.";

int runAnalyze (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    auto specs = sweepOptionSpecs();
    specs.push_back ({ "--latency", true, "N                  drop N samples from the start of the recording" });
    specs.push_back ({ "--find-latency", false, "             find the delay with a latency calibration and drop it" });
    specs.push_back ({ "--curve", true, "OUT.orvcurve         also store the result as a curve file" });
    specs.push_back (distortionCsvOption);
    specs.push_back (smoothOption);

    ParsedOptions parsed;
    // beginCommand fills parsed and returns an exit code only when the command must stop here, as
    // after bad options; an empty result lets the analysis go on.
    if (const auto stop = beginCommand (args, specs, analyzeUsage, { "RECORDING.wav" }, parsed, out, err))
        return *stop;

    int smoothing = 0;
    if (const auto stop = readSmoothing (parsed, smoothing, err))
        return *stop;
    // --smooth alone would have nothing to smooth, so it is refused rather than ignored.
    if (smoothing > 0 && ! parsed.has ("--distortion-csv"))
        return fail (err, "--smooth applies to --distortion-csv, which is missing", exitUsage);

    if (parsed.has ("--latency") && parsed.has ("--find-latency"))
        return fail (err, "--latency and --find-latency exclude each other", exitUsage);

    int latency = 0;
    // The value must parse as a whole number and not be negative, so "-3" is refused with a usage
    // error.
    if (parsed.has ("--latency") && (! parseInteger (parsed.values.at ("--latency"), latency) || latency < 0))
        return fail (err,
                     "option --latency needs a whole number of samples >= 0, got \"" + parsed.values.at ("--latency")
                         + "\"",
                     exitUsage);

    SweepParameters p = defaultParameters();
    juce::String error;
    if (! applySweepOptions (parsed, p, error))
        return fail (err, error, exitUsage);

    // A relative recording path is resolved against the current working directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.positional[0]);
    const auto wav = readWavFile (file);
    if (wav.error.isNotEmpty())
        return fail (err, wav.error);
    if (wav.warning.isNotEmpty())
        err << "kalvor: warning: " << wav.warning << std::endl;

    // An explicit --sample-rate must match the file; for example, 48000 given for a 44100 Hz
    // recording fails. Without the option, the default rate is simply replaced on the next line.
    if (parsed.has ("--sample-rate") && p.sampleRate != wav.sampleRate)
        return fail (err, "--sample-rate " + juce::String (p.sampleRate) + " does not match the recording's "
                              + juce::String (wav.sampleRate) + " Hz");
    p.sampleRate = wav.sampleRate;

    // Validation runs only after the recording's rate is in place, so the parameters are checked
    // as they will be used.
    if (const auto messages = p.validate(); ! messages.isEmpty())
    {
        for (const auto& m : messages)
            err << m << "\n";
        err.flush();
        return exitUsage;
    }

    const auto sweeps = SweepGenerator::generate (p);
    // Only channel 0 is read, whatever the file's channel count.
    const auto* samples = wav.audio.getReadPointer (0);
    const auto available = wav.audio.getNumSamples();

    if (parsed.has ("--find-latency"))
    {
        // measureLatency writes the found delay into latency; with --latency absent, latency was 0
        // before the search.
        const auto outcome = DeconvolutionAnalysis::measureLatency (sweeps, samples, available, latency);
        if (outcome == DeconvolutionAnalysis::LatencySearch::inverseMissing)
            return fail (err,
                         juce::String (ConvolutionEngine::errorTitle) + ": " + ConvolutionEngine::noInverseMessage);
        // A search result below one sample is refused even when the outcome itself is not noSweep.
        if (outcome == DeconvolutionAnalysis::LatencySearch::noSweep || latency < 1)
            return fail (err, "A valid latency calibration was not found.");
    }

    const auto period = sweeps.sweep.getNumSamples();
    // The sum is formed in 64 bits so that a huge --latency cannot wrap round. For example,
    // latency 1000 with a 96000-sample period needs 97000 samples, so a 96500-sample recording
    // fails.
    if ((juce::int64) latency + period > available)
        return fail (err, "the recording holds " + juce::String (available) + " samples, fewer than the latency ("
                              + juce::String (latency) + ") plus one sweep period (" + juce::String (period) + ")");

    bool inverseMissing = false;
    // The analysis starts latency samples into channel 0 and covers exactly one sweep period.
    const auto result =
        DeconvolutionAnalysis::buildDeconvolutionResult (sweeps, samples + latency, period, &inverseMissing);
    if (inverseMissing)
        return fail (err, juce::String (ConvolutionEngine::errorTitle) + ": " + ConvolutionEngine::noInverseMessage);

    // Both optional files are written before the JSON. The first write that fails returns its
    // code, so nothing is printed on stdout.
    if (parsed.has ("--curve"))
        if (const auto code = saveCurveFile (result, parsed.values.at ("--curve"), err); code != exitOk)
            return code;

    if (parsed.has ("--distortion-csv"))
        if (const auto code = saveDistortionCsv (result, parsed.values.at ("--distortion-csv"), err, smoothing);
            code != exitOk)
            return code;

    out << toJson (describeResult (result, latency)) << std::endl;
    return exitOk;
}

constexpr const char* selfTestUsage =
    "Usage: kalvor selftest\n\n"
    "Convolves a fixed 0.5 s Farina sweep with its own inverse filter and checks for one\n"
    "clean impulse exactly where it belongs. Prints PASS or FAIL and the report, writes\n"
    "conv_report.txt and conv_result.wav to testResult/ next to the executable, and exits\n"
    "with 0 pass, 1 fail, 3-5 no usable sweep (2 is kept for bad options).";

// selftest takes no options and no positional arguments.
int runSelfTest (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedOptions parsed;
    if (const auto stop = beginCommand (args, {}, selfTestUsage, {}, parsed, out, err))
        return *stop;

    juce::String report;
    std::vector<float> convolution;
    juce::String writeProblem;
    const auto code = runSweepSelfTest (report, convolution, &writeProblem);
    // A code of 0 is the pass; the report is printed in either case.
    out << (code == 0 ? "Sweep Test PASS" : "Sweep Test FAIL") << "\n\n" << report;
    out.flush();
    // A file that could not be written overrides the test's verdict with a failure, after the
    // report has been printed.
    if (writeProblem.isNotEmpty())
        return fail (err, "cannot write the self-test files in " + writeProblem);
    return selfTestExitCode (code);
}
} // namespace

// Each Command couples the command's name, its one-line summary and its handler.
Command makeAnalyzeCommand()
{
    return { "analyze", "analyse a recording of the sweep: latency, windows, harmonic levels, THD", runAnalyze };
}

Command makeSelfTestCommand()
{
    return { "selftest", "convolve a fixed sweep with its inverse and check the impulse", runSelfTest };
}
} // namespace kalvor
