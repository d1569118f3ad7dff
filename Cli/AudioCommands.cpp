/*
 * Provides the devices and measure commands. devices lists each audio device type with its output
 * and input devices. measure checks its options, opens an audio device and fits the sweep
 * parameters to the device's rate and buffer size. It then drives a MeasureSession: an optional
 * latency calibration, then an optional amplitude calibration, then either M captures or a
 * stepped-level series. Each stage starts the IOProcessor and runs the message loop until the
 * listener callbacks set the session's flags or results. A shared failed flag ends every wait, and
 * an over-long wait ends it as well. Every result is printed as one JSON line on stdout; warnings
 * and errors go to stderr.
 */
#include "AudioDeviceSelection.h"
#include "CommandLine.h"
#include "CurveExport.h"
#include "IOProcessor.h"
#include "LevelSeries.h"
#include "MessageLoop.h"
#include "ResultJson.h"
#include "WavFiles.h"

#include <cmath>
#include <dlfcn.h>
#include <limits>
#include <optional>

namespace kalvor
{
namespace
{
// libjack reports a missing server on stderr at every scan of the JACK type, whether or not
// JACK was asked for; the tool's stderr is kept for its own messages.
void quietenJack()
{
    // When libjack cannot be loaded, nothing is done. Otherwise the error and info handlers that
    // are found are set to a lambda that does nothing; a lambda without captures converts to the
    // plain function pointer that JACK expects.
    if (auto* jack = dlopen ("libjack.so.0", RTLD_LAZY))
    {
        using SetHandler = void (*) (void (*) (const char*));
        for (const auto* name : { "jack_set_error_function", "jack_set_info_function" })
            if (auto set = (SetHandler) dlsym (jack, name))
                set ([] (const char*) {});
    }
}

// Returns one JSON-ready object with the type's name and the names of its output and input
// devices.
juce::var describeType (juce::AudioIODeviceType& type)
{
    // The type is scanned first so that getDeviceNames returns its current devices.
    type.scanForDevices();

    const auto names = [&] (bool inputs)
    {
        juce::Array<juce::var> list;
        for (const auto& name : type.getDeviceNames (inputs))
            list.add (name);
        return list;
    };

    // The var takes the reference-counted object over, so it is not deleted here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", type.getTypeName());
    o->setProperty ("outputs", names (false));
    o->setProperty ("inputs", names (true));
    return juce::var (o);
}

constexpr const char* devicesUsage = "Usage: kalvor devices\n\n"
                                     "Lists the audio device types, with the virtual loop-back device last, and\n"
                                     "their output and input devices: one JSON object per type and line.";

int runDevices (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    ParsedOptions parsed;
    if (const auto stop = beginCommand (args, {}, devicesUsage, {}, parsed, out, err))
        return *stop;

    // The JACK handlers are silenced before the manager is created and the types are scanned.
    quietenJack();
    juce::AudioDeviceManager manager;
    addVirtualLoopbackDeviceType (manager);

    // The types are printed in the manager's order, one JSON object per line.
    for (auto* type : manager.getAvailableDeviceTypes())
        out << toJson (describeType (*type)) << "\n";
    out.flush();
    return exitOk;
}

//==============================================================================
/** Collects what the processor and the engine report while the tool waits for it. */
class MeasureSession final : private IOProcessor::Listener, private ConvolutionEngine::Listener
{
public:
    // The session registers as the processor's listener and the engine's listener, and sends
    // ConvolutionEngine's error reports to fail. The destructor first stops the processor and then
    // undoes each registration.
    MeasureSession (juce::AudioDeviceManager& manager, std::ostream& o, std::ostream& e)
        : processor (manager)
        , out (o)
        , err (e)
    {
        processor.setListener (this);
        processor.addEngineListener (this);
        // The error reporter is set on ConvolutionEngine itself, not on this processor's engine,
        // so the destructor clears it with nullptr.
        ConvolutionEngine::setErrorReporter ([this] (const juce::String& title, const juce::String& message)
                                             { fail (title + ": " + message); });
    }

    ~MeasureSession() override
    {
        processor.stop();
        ConvolutionEngine::setErrorReporter (nullptr);
        processor.removeEngineListener (this);
        processor.setListener (nullptr);
    }

    // Starts a latency calibration and waits for latencyCalibrationReady. The found value is
    // handed to the processor before it is judged, and a value below 1 fails. A clipped recording
    // only warns, because the delay was still found.
    bool latencyCalibration (const SweepGenerator::GeneratedSweeps& sweeps)
    {
        // Cleared so that a value from an earlier calibration cannot end this wait at once.
        latency.reset();
        processor.startLatencyCalibration (sweeps);
        if (! waitFor ([this] { return latency.has_value(); }, calibrationWaitMs (sweeps)))
            return false;

        processor.setLatencySamples (*latency);
        err << "Latency calibration: " << *latency << " samples" << std::endl;
        if (*latency < 1)
            return fail ("A valid latency calibration was not found.");
        if (processor.getEngine().didLatencyRecordingClip())
            err << "kalvor: warning: the input clipped during the latency calibration; the latency was found, but "
                   "lower the output or the input gain before measuring"
                << std::endl;
        return true;
    }

    // Waits for the calibration result in convolutionResultReady. A clipped recording fails before
    // the engine's calibrated state is checked, so clipping gets its own message.
    bool amplitudeCalibration (const SweepGenerator::GeneratedSweeps& sweeps)
    {
        calibrationDone = false;
        calibrationClipped = false;
        processor.startAmplitudeCalibration (sweeps);
        if (! waitFor ([this] { return calibrationDone; }, calibrationWaitMs (sweeps)))
            return false;

        auto& engine = processor.getEngine();
        if (calibrationClipped)
            return fail (ConvolutionEngine::amplitudeCalibrationClippedMessage);
        if (! engine.isAmplitudeCalibrated())
            return fail ("Amplitude calibration failed: the recording holds no usable fundamental.");

        err << "Amplitude calibration: gain " << juce::Decibels::gainToDecibels (engine.getCalibrationGain()) << " dB"
            << std::endl;
        return true;
    }

    /** Prints count results, each the average of periodsPerResult consecutive sweep periods. */
    bool captures (const SweepGenerator::GeneratedSweeps& sweeps, int count, int periodsPerResult,
                   const juce::File& folder)
    {
        // The wanted count and the folder must be set before the capture starts, because
        // convolutionResultReady compares against them as soon as results arrive.
        capturesWanted = count;
        outFolder = folder;
        // The engine sums the periods and delivers only whole averages, as in the window.
        processor.getEngine().setPeriodsPerResult (periodsPerResult);
        processor.startCapture (sweeps);
        if (! processor.isCapturing())
            return false; // the reason was reported

        // One period per sweep length, plus time for the device to start and the last
        // analysis; every discarded period takes one more.
        const auto periodMs = 1000.0 * sweeps.sweep.getNumSamples() / sweeps.parameters.sampleRate;
        // Worked time budget: a 96000-sample sweep at 48 kHz gives periodMs 2000. Three results of
        // two periods then allow 2*2000*3*2 + 10000 = 34000 ms, and each discarded period adds
        // 4000 ms more.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto inTime = [&]
        {
            const auto allowed = captureWaitMs (periodMs, count, periodsPerResult)
                                 + 2.0 * periodMs * processor.getDiscardedPeriodCount();
            return juce::Time::getMillisecondCounterHiRes() - started < allowed;
        };
        const auto ok =
            waitFor ([&] { return capturesPrinted >= capturesWanted || ! inTime(); }, std::numeric_limits<int>::max())
            && (capturesPrinted >= capturesWanted || fail ("No result arrived in time."));
        // The processor is stopped on success and on failure alike.
        processor.stop();
        return ok;
    }

    /** Plays sweeps (at their own level) until one result of periodsPerResult periods has
        arrived, and returns it; null when the run failed (the reason was reported).
    */
    std::shared_ptr<const DeconvolutionResult> levelStep (const SweepGenerator::GeneratedSweeps& sweeps,
                                                          int periodsPerResult)
    {
        // stepLevelDbfs lets the callback refuse a late result of the previous level. takingStep
        // sends results to stepResult instead of printing them.
        stepResult.reset();
        stepLevelDbfs = sweeps.parameters.levelDbfs;
        takingStep = true;
        processor.getEngine().setPeriodsPerResult (periodsPerResult);
        processor.startCapture (sweeps);
        auto ok = processor.isCapturing();
        if (ok)
        {
            // As for captures: every discarded period takes one more.
            const auto periodMs = 1000.0 * sweeps.sweep.getNumSamples() / sweeps.parameters.sampleRate;
            const auto started = juce::Time::getMillisecondCounterHiRes();
            const auto inTime = [&]
            {
                // The same budget for a single result; one period of 2000 ms averaged once allows
                // 2*2000 + 10000 = 14000 ms.
                const auto allowed = captureWaitMs (periodMs, 1, periodsPerResult)
                                     + 2.0 * periodMs * processor.getDiscardedPeriodCount();
                return juce::Time::getMillisecondCounterHiRes() - started < allowed;
            };
            ok = waitFor ([&] { return stepResult != nullptr || ! inTime(); }, std::numeric_limits<int>::max())
                 && (stepResult != nullptr || fail ("No result arrived in time."));
        }
        processor.stop();
        // Cleared only after the stop, so results arriving until then are still filtered by level.
        takingStep = false;
        return ok ? stepResult : nullptr;
    }

    [[nodiscard]] bool hasFailed() const { return failed; }
    [[nodiscard]] int latencySamples() const { return processor.getLatencySamples(); }

private:
    /** Twice the periods asked for plus ten seconds, in 64 bits and capped, so that no count
        of captures or periods wraps it round to a time that has passed at once.
    */
    static int captureWaitMs (double periodMs, int count, int periodsPerResult)
    {
        // Computed in double, so that count times periodsPerResult cannot overflow an int before
        // the cap.
        const auto ms = 2.0 * periodMs * (double) count * (double) periodsPerResult + 10000.0;
        return (int) std::min (ms, (double) std::numeric_limits<int>::max());
    }

    int calibrationWaitMs (const SweepGenerator::GeneratedSweeps& sweeps) const
    {
        // Beyond the processor's own time-out, so that its message is the one shown.
        return IOProcessor::calibrationTimeoutMs (sweeps.sweep.getNumSamples(), sweeps.parameters.sampleRate) + 10000;
    }

    // Runs the message loop until done holds, the session fails, or timeoutMs passes. failed is
    // checked first, so an error already printed is not followed by a time-out message.
    bool waitFor (const std::function<bool()>& done, int timeoutMs)
    {
        const auto finished = runMessageLoopUntil ([&] { return failed || done(); }, timeoutMs);
        if (failed)
            return false;
        if (! finished)
            return fail ("No result arrived in time.");
        return true;
    }

    // Only the first message is printed, because later ones usually follow from it. Returning
    // false lets callers write return fail(...) or chain it with ||.
    bool fail (const juce::String& message)
    {
        if (! failed)
            err << message << std::endl;
        failed = true;
        processor.stop();
        return false;
    }

    void ioProcessorError (const juce::String& message) override { fail (message); }

    // Dropouts are ignored after a failure, and outside a level step once every capture has been
    // printed. With the limit of 10, the eleventh discarded period in a row fails the run.
    void ioProcessorPeriodDiscarded (int period, int inARow) override
    {
        if (failed || (! takingStep && capturesPrinted >= capturesWanted))
            return;
        err << "kalvor: warning: sweep period " << period << " discarded: the device dropped samples" << std::endl;
        if (inARow > maxDiscardedInARow)
            fail ("The audio device keeps dropping samples: " + juce::String (inARow)
                  + " sweep periods in a row were discarded.");
    }

    static constexpr int maxDiscardedInARow = 10;

    // Filling the optional is what ends latencyCalibration's wait.
    void latencyCalibrationReady (int latencySamples) override { latency = latencySamples; }

    // Results are routed in order: an amplitude calibration result first, then a result during a
    // level step, then ordinary captures.
    void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> result) override
    {
        if (result == nullptr)
            return;

        if (result->isAmplitudeCalibration != 0)
        {
            calibrationDone = true;
            calibrationClipped = result->inputClipped;
            return;
        }

        if (takingStep)
        {
            // A period of the previous step analysed after its stop has that step's level.
            if (stepResult == nullptr && ! failed && result->parameters.levelDbfs == stepLevelDbfs)
                stepResult = std::move (result);
            return;
        }

        // An error or a stop of the device ends the run through fail(), which stops the
        // engine's measurement and so drops the periods of an unfinished average.
        if (capturesPrinted >= capturesWanted || failed)
            return;

        // The counter rises before the files are named, so the first result writes capture-1.wav
        // and capture-1.orvcurve.
        ++capturesPrinted;
        auto json = describeResult (*result, processor.getLatencySamples());
        json.getDynamicObject()->setProperty ("clipped", result->inputClipped);
        out << toJson (json) << std::endl;
        if (result->inputClipped)
            err << "kalvor: warning: result " << capturesPrinted
                << ": the input clipped, so its distortion is not the chain's; lower the output or the input gain"
                << std::endl;

        // A default File means that --out was not given.
        if (outFolder != juce::File())
        {
            const auto name = "capture-" + juce::String (capturesPrinted);
            const auto wav = outFolder.getChildFile (name + ".wav");
            const auto curve = outFolder.getChildFile (name + ".orvcurve");
            // The curve file is written only when the WAV write succeeded. Either failure goes
            // through fail, which stops the run.
            if (const auto written =
                    writeMonoFloatWav (wav, result->hFull.data(), (int) result->hFull.size(), result->sampleRateHz);
                written.failed())
                fail ("kalvor: cannot write " + wav.getFullPathName() + ": " + written.getErrorMessage());
            else if (const auto saved = result->saveToFile (curve); saved.failed())
                fail ("kalvor: cannot write " + curve.getFullPathName() + ": " + saved.getErrorMessage());
        }
    }

    IOProcessor processor;
    std::ostream& out;
    std::ostream& err;
    // Once set it stays set; every wait and callback checks it.
    bool failed = false;
    // Empty until latencyCalibrationReady fills it.
    std::optional<int> latency;
    bool calibrationDone = false;
    bool calibrationClipped = false;
    int capturesWanted = 0;
    // Results printed so far; compared with capturesWanted to ignore surplus results.
    int capturesPrinted = 0;
    juce::File outFolder;
    bool takingStep = false;
    // The level of the running step, compared exactly with each result's parameters.levelDbfs.
    double stepLevelDbfs = 0.0;
    std::shared_ptr<const DeconvolutionResult> stepResult;
};

//==============================================================================
constexpr const char* levelSeriesForm = "FROM:STEP:TO in dBFS with FROM < TO <= 0 and STEP > 0";

/** Reads --level-series FROM:STEP:TO into its levels; on a bad spec, error says why. */
std::optional<std::vector<double>> parseLevelSeries (const juce::String& text, juce::String& error)
{
    // The spec must split on ':' into exactly three numbers. A parse failure forces count to 0, so
    // it gets the same error as a spec that LevelSeries::stepCount refuses.
    const auto fields = juce::StringArray::fromTokens (text, ":", {});
    double values[3] {};
    auto ok = fields.size() == 3;
    for (int i = 0; ok && i < 3; ++i)
        ok = parseNumber (fields[i].trim(), values[i]);

    const auto count = ok ? LevelSeries::stepCount (values[0], values[1], values[2]) : 0;
    if (count < 1)
    {
        error = juce::String ("option --level-series needs ") + levelSeriesForm + ", got \"" + text + "\"";
        return std::nullopt;
    }
    // Also refused: a valid range that would make more than maximumSteps steps.
    if (count > LevelSeries::maximumSteps)
    {
        error = "option --level-series makes " + juce::String (count) + " steps, at most "
                + juce::String (LevelSeries::maximumSteps) + " are allowed, got \"" + text + "\"";
        return std::nullopt;
    }
    return LevelSeries::levels (values[0], values[1], values[2]);
}

// The defaults of 10 % and 1000 Hz hold unless --stop-thd or --at-hz replace them.
struct LevelSeriesOptions
{
    std::vector<double> levels;
    double stopThdPercent = 10.0;
    double atHz = 1000.0;
};

/** Runs the series: one result per level, each printed as a JSON line with "levelDbfs", until
    the last level or the first step whose THD at atHz exceeds the limit or whose input
    clipped. With a folder, each step's curve file and the two tables.
*/
int runLevelSeries (MeasureSession& session, const SweepParameters& design, const LevelSeriesOptions& options,
                    int periodsPerResult, const juce::File& folder, std::ostream& out, std::ostream& err)
{
    // The names are made once for all the levels and used for each step's curve file name.
    const auto names = LevelSeries::stepNames (options.levels);
    std::optional<LevelSeries> series;
    for (size_t i = 0; i < options.levels.size(); ++i)
    {
        // Each step copies the design and changes only its level, so every step plays the same
        // sweep at its own level.
        auto p = design;
        p.levelDbfs = options.levels[i];
        const auto result = session.levelStep (SweepGenerator::generate (p), periodsPerResult);
        // A null result means the session has already reported why.
        if (result == nullptr)
            return exitFailure;

        // The series is built from the first result, and every step, the first included, is then
        // added to it.
        if (! series)
            series = LevelSeries::forDesign (*result, options.atHz);
        series->add (*result, p.levelDbfs);
        const auto& step = series->steps.back();

        auto json = describeResult (*result, session.latencySamples());
        json.getDynamicObject()->setProperty ("levelDbfs", p.levelDbfs);
        json.getDynamicObject()->setProperty ("clipped", result->inputClipped);
        out << toJson (json) << std::endl;

        if (folder != juce::File())
        {
            // With a folder, the step's curve file is written before the stop test, so the
            // stopping step keeps its file.
            const auto curve = folder.getChildFile (names[(int) i] + ".orvcurve");
            if (const auto saved = result->saveToFile (curve); saved.failed())
                return fail (err, "cannot write " + curve.getFullPathName() + ": " + saved.getErrorMessage());
        }

        const auto stopAt = "level series stopped after the step at " + juce::String (p.levelDbfs, 1) + " dBFS: ";
        const auto stop = LevelSeries::stopAfter (step, options.stopThdPercent);
        // The stop test runs after the step is printed and stored; the step that stops the series
        // still counts in both tables.
        if (stop == LevelSeries::Stop::inputClipped)
        {
            err << "kalvor: " << stopAt << "the input clipped" << std::endl;
            break;
        }
        if (stop == LevelSeries::Stop::thdAboveLimit)
        {
            err << "kalvor: " << stopAt << "the THD at " << options.atHz << " Hz is "
                << juce::String (step.at.thdPercent, 3) << " %, above the limit of " << options.stopThdPercent << " %"
                << std::endl;
            break;
        }
    }

    // The tables are written after the loop, whether it ran to the last level or stopped early.
    // series exists once any step has returned a result.
    if (folder != juce::File() && series)
    {
        for (const auto& [name, write] : { std::pair { "level-series.csv", &writeLevelSeriesCsv },
                                           std::pair { "max-level.csv", &writeMaxLevelCsv } })
        {
            const auto target = folder.getChildFile (name);
            if (const auto written = write (*series, target); written.failed())
                return fail (err, "cannot write " + target.getFullPathName() + ": " + written.getErrorMessage());
        }
    }
    return exitOk;
}

constexpr const char* virtualChainForm = "A2,A3[,NOISE_DBFS[,GAIN_DB]]";

/** Reads --virtual-chain A2,A3[,NOISE_DBFS[,GAIN_DB]] into chain; the fields left out keep
    the default chain's values. A noise level of -200 dBFS or less means no noise.
*/
bool parseVirtualChain (const juce::String& text, VirtualLoopbackChain& chain, juce::String& error)
{
    // values starts from the chain's current settings, so fields left out keep them. Zero noise
    // reads as -200 dB through the floor given to gainToDecibels.
    const auto fields = juce::StringArray::fromTokens (text, ",", {});
    double values[4] = { chain.a2, chain.a3, juce::Decibels::gainToDecibels (chain.noiseRms, -200.0), chain.gainDb };
    // Two to four comma-separated numbers are accepted; fewer or more fail.
    auto ok = fields.size() >= 2 && fields.size() <= 4;
    for (int i = 0; ok && i < fields.size(); ++i)
        ok = parseNumber (fields[i].trim(), values[i]);

    // Range check over all four values, the kept defaults included.
    ok = ok && std::abs (values[0]) <= 10.0 && std::abs (values[1]) <= 10.0 && values[2] >= -200.0 && values[2] <= 0.0
         && values[3] >= -100.0 && values[3] <= 40.0;
    if (! ok)
    {
        error = juce::String ("option --virtual-chain needs ") + virtualChainForm
                + ": A2 and A3 from -10 to 10, NOISE_DBFS from -200 (no noise) to 0, GAIN_DB from -100 to 40, got \""
                + text + "\"";
        return false;
    }

    chain.a2 = values[0];
    chain.a3 = values[1];
    // For example, -100 dBFS becomes an RMS of 10^-5, and -200 or less means no noise at all.
    chain.noiseRms = values[2] <= -200.0 ? 0.0 : std::pow (10.0, values[2] / 20.0);
    chain.gainDb = values[3];
    return true;
}

/** Opens the device the options name; notice says why, when the default device was asked
    for and another one is in use.
*/
juce::String openRequestedDevice (juce::AudioDeviceManager& manager, const ParsedOptions& parsed, juce::String& notice)
{
    // A chain for the virtual device asks for that device.
    const auto typeName = parsed.has ("--device-type") ? parsed.values.at ("--device-type")
                          : parsed.has ("--virtual-chain") && ! parsed.has ("--device")
                              ? juce::String (VirtualLoopbackDeviceType::typeName)
                              : juce::String();
    // The device is chosen in this order: an explicit type opens its named device, with the chain
    // implying the virtual type. With neither a type nor a device, the default device is chosen.
    // With a device but no type, every type is searched for it.
    const auto deviceName = parsed.has ("--device") ? parsed.values.at ("--device") : juce::String();
    constexpr int inputs = 2, outputs = 2; // as the program opens its device

    if (typeName.isNotEmpty())
        return openAudioDevice (manager, typeName, deviceName, 0.0, inputs, outputs);

    if (deviceName.isEmpty())
    {
        // The notice is filled from the choice and the device that is open, and the choice's error
        // is returned.
        const auto choice = chooseDefaultAudioDevice (manager, inputs, outputs);
        notice =
            choice.describe (manager.getCurrentAudioDevice(), "the simulated \"Virtual Loop-back\" device is measured");
        return choice.error;
    }

    // Each type is scanned before its names are read. The first type that lists the name among its
    // outputs or inputs is opened.
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        type->scanForDevices();
        if (type->getDeviceNames (false).contains (deviceName) || type->getDeviceNames (true).contains (deviceName))
            return openAudioDevice (manager, type->getTypeName(), deviceName, 0.0, inputs, outputs);
    }

    // An empty return means the device opened; the caller treats any text as an error.
    return "No audio device \"" + deviceName + "\".";
}

constexpr const char* measureUsage =
    "Usage: kalvor measure [sweep options] [--device-type NAME] [--device NAME]\n"
    "                      [--latency-calibrate] [--amplitude-calibrate] [--captures M] [--average N]\n"
    "                      [--out DIR] [--virtual-chain A2,A3[,NOISE_DBFS[,GAIN_DB]]]\n"
    "                      [--level-series FROM:STEP:TO [--stop-thd PCT] [--at-hz F]]\n\n"
    "Opens an audio device (by default as the program does: the system's default\n"
    "device; when it cannot be opened, the default device of each further type in\n"
    "turn; the virtual loop-back device only when none can be), runs the\n"
    "requested calibrations, then captures M results and prints one JSON object\n"
    "per result and line; each result is the average of N consecutive sweep\n"
    "periods (synchronous averaging, noise falls by 10 log10(N) dB), one period\n"
    "by default. The sweep's sample rate is the device's unless\n"
    "--sample-rate asks the device for another. Calibration outcomes and errors\n"
    "go to stderr; an error from the audio path exits 1. A result whose recording\n"
    "reached 0.999 of full scale has \"clipped\": true and a warning on stderr; an\n"
    "amplitude calibration that clips fails. A sweep period during which the\n"
    "device dropped samples is discarded with a warning and another one is\n"
    "measured; more than 10 in a row exit 1, as does a calibration with a dropout.\n\n"
    "With --level-series the calibrations run at the sweep's own level, then one\n"
    "result is taken per level from FROM to TO in steps of STEP dBFS (at most 64),\n"
    "each printed with its \"levelDbfs\"; the series stops after the first step whose\n"
    "THD at --at-hz exceeds --stop-thd or whose input clipped. --out DIR then holds\n"
    "each step's curve file (L-12.0dBFS.orvcurve, ...), level-series.csv (every\n"
    "step at --at-hz) and max-level.csv (the levels at 1, 3 and 10 % THD per\n"
    "third-octave frequency).";

// The options are checked first, then the device is opened and the parameters are taken from it.
// The calibrations run next, then either the level series or the captures.
int runMeasure (const juce::StringArray& args, std::ostream& out, std::ostream& err)
{
    auto specs = sweepOptionSpecs();
    specs.push_back ({ "--device-type", true, "NAME           audio device type, as kalvor devices lists them" });
    specs.push_back ({ "--device", true, "NAME                audio device (default: the type's default device)" });
    specs.push_back ({ "--latency-calibrate", false, "         measure the chain's latency first" });
    specs.push_back ({ "--amplitude-calibrate", false, "       calibrate h1 to 0 dB before the captures" });
    specs.push_back ({ "--captures", true, "M                 number of results (default 1)" });
    specs.push_back ({ "--average", true, "N                  sweep periods averaged into each result (default 1)" });
    specs.push_back ({ "--out", true,
                       "DIR                    folder for each result's capture-N.wav (hFull) and\n"
                       "                                capture-N.orvcurve (the curve file)" });
    specs.push_back ({ "--virtual-chain", true,
                       "A2,A3[,NOISE_DBFS[,GAIN_DB]]\n"
                       "                                the virtual loop-back device's chain,\n"
                       "                                y = g (x + A2 x^2 + A3 x^3) + noise, held within\n"
                       "                                full scale (default 0.02,0.01,-100,0; -200 dBFS:\n"
                       "                                no noise); measures that device" });
    specs.push_back ({ "--level-series", true,
                       "FROM:STEP:TO  a stepped-level series: one result per sweep level\n"
                       "                                (dBFS, FROM < TO <= 0, STEP > 0, at most 64 steps)" });
    specs.push_back ({ "--stop-thd", true,
                       "PCT               ends the series after a step whose THD exceeds PCT %\n"
                       "                                (default 10)" });
    specs.push_back ({ "--at-hz", true,
                       "F                    the frequency of the series' THD and level-series.csv\n"
                       "                                (default 1000)" });

    ParsedOptions parsed;
    if (const auto stop = beginCommand (args, specs, measureUsage, {}, parsed, out, err))
        return *stop;

    juce::String error;
    SweepParameters p = defaultParameters();
    if (! applySweepOptions (parsed, p, error))
    {
        err << "kalvor: " << error << std::endl;
        return exitUsage;
    }

    int captureCount = 1;
    // A count of 0 is accepted and skips the captures, leaving only the calibrations.
    if (parsed.has ("--captures")
        && (! parseInteger (parsed.values.at ("--captures"), captureCount) || captureCount < 0))
    {
        err << "kalvor: option --captures needs a whole number of 0 or more, got \"" << parsed.values.at ("--captures")
            << "\"" << std::endl;
        return exitUsage;
    }

    int periodsPerResult = 1;
    if (parsed.has ("--average")
        && (! parseInteger (parsed.values.at ("--average"), periodsPerResult) || periodsPerResult < 1
            || periodsPerResult > ConvolutionEngine::maxPeriodsPerResult))
    {
        err << "kalvor: option --average needs a whole number from 1 to " << ConvolutionEngine::maxPeriodsPerResult
            << ", got \"" << parsed.values.at ("--average") << "\"" << std::endl;
        return exitUsage;
    }

    std::optional<LevelSeriesOptions> levelSeries;
    if (parsed.has ("--level-series"))
    {
        // The options object is created before its levels are parsed, because the --stop-thd and
        // --at-hz check below relies on it being there.
        levelSeries.emplace();
        auto levels = parseLevelSeries (parsed.values.at ("--level-series"), error);
        if (! levels)
            return fail (err, error, exitUsage);
        levelSeries->levels = std::move (*levels);
        if (parsed.has ("--captures"))
            return fail (err, "option --captures does not apply to --level-series: it takes one result per level",
                         exitUsage);
    }
    // Both options need --level-series and a value above 0. Writing !(value > 0.0) also refuses
    // NaN.
    for (const auto* name : { "--stop-thd", "--at-hz" })
    {
        if (! parsed.has (name))
            continue;
        double value = 0.0;
        if (! levelSeries)
            return fail (err, "option " + juce::String (name) + " applies only with --level-series", exitUsage);
        if (! parseNumber (parsed.values.at (name), value) || ! (value > 0.0))
            return fail (err,
                         "option " + juce::String (name) + " needs a number above 0, got \"" + parsed.values.at (name)
                             + "\"",
                         exitUsage);
        (juce::String (name) == "--stop-thd" ? levelSeries->stopThdPercent : levelSeries->atHz) = value;
    }

    juce::File outFolder;
    if (parsed.has ("--out"))
    {
        outFolder = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.values.at ("--out"));
        // The isDirectory check catches a path that already exists as a file.
        if (const auto created = outFolder.createDirectory(); created.failed() || ! outFolder.isDirectory())
        {
            err << "kalvor: cannot create the output folder " << outFolder.getFullPathName() << std::endl;
            return exitFailure;
        }
    }

    VirtualLoopbackChain chain;
    if (parsed.has ("--virtual-chain"))
    {
        if (! parseVirtualChain (parsed.values.at ("--virtual-chain"), chain, error))
        {
            err << "kalvor: " << error << std::endl;
            return exitUsage;
        }

        const auto typeName = parsed.has ("--device-type") ? parsed.values.at ("--device-type") : juce::String();
        const auto deviceName = parsed.has ("--device") ? parsed.values.at ("--device") : juce::String();
        // A chain configures only the virtual device, so naming another type or device with it is
        // a usage error.
        if ((typeName.isNotEmpty() && typeName != VirtualLoopbackDeviceType::typeName)
            || (deviceName.isNotEmpty() && deviceName != VirtualLoopbackDeviceType::deviceName))
        {
            err << "kalvor: option --virtual-chain sets the chain of the \"" << VirtualLoopbackDeviceType::typeName
                << "\" device, not of " << (typeName.isNotEmpty() ? typeName : deviceName).quoted() << std::endl;
            return exitUsage;
        }
    }

    quietenJack();
    juce::AudioDeviceManager manager;
    // The chain is always passed; without --virtual-chain, it holds the default chain's values.
    addVirtualLoopbackDeviceType (manager, chain);
    juce::String notice;
    error = openRequestedDevice (manager, parsed, notice);
    // The notice is printed even when the device opened, so the fallback device is named.
    if (notice.isNotEmpty())
        err << "kalvor: " << notice << std::endl;
    if (error.isNotEmpty())
    {
        err << "kalvor: " << error << std::endl;
        return exitFailure;
    }

    auto* device = manager.getCurrentAudioDevice();
    if (parsed.has ("--sample-rate"))
    {
        // Ask; a device that cannot follow is caught by the processor's rate check.
        if (device->getCurrentSampleRate() != p.sampleRate)
        {
            // A refused set-up deletes the device: only the manager's pointer is current.
            error = requestSampleRate (manager, p.sampleRate);
            device = manager.getCurrentAudioDevice();
            if (error.isNotEmpty() || device == nullptr)
            {
                err << "kalvor: " << error << std::endl;
                return exitFailure;
            }
        }
    }
    else
    {
        // Without --sample-rate, the sweep follows the device's rate.
        p.sampleRate = device->getCurrentSampleRate();
    }
    // The buffer size always comes from the device.
    p.bufferSize = device->getCurrentBufferSizeSamples();

    // Validation waits until the device's rate and buffer size are in place.
    const auto messages = p.validate();
    if (! messages.isEmpty())
    {
        for (const auto& m : messages)
            err << m << "\n";
        err.flush();
        return exitUsage;
    }

    // One sweep serves the calibrations and the captures; the level series generates its own sweep
    // per level.
    const auto sweeps = SweepGenerator::generate (p);
    err << "Device: " << device->getTypeName() << " / " << device->getName() << ", " << device->getCurrentSampleRate()
        << " Hz, " << device->getCurrentBufferSizeSamples() << " samples per buffer" << std::endl;

    // The session is created only after the device is open. Its destructor stops the processor on
    // every return below.
    MeasureSession session (manager, out, err);
    if (parsed.has ("--latency-calibrate") && ! session.latencyCalibration (sweeps))
        return exitFailure;
    if (parsed.has ("--amplitude-calibrate") && ! session.amplitudeCalibration (sweeps))
        return exitFailure;
    if (levelSeries)
    {
        const auto code = runLevelSeries (session, p, *levelSeries, periodsPerResult, outFolder, out, err);
        // The series fails when its own code is not exitOk or when the session recorded a failure.
        return code != exitOk || session.hasFailed() ? exitFailure : exitOk;
    }
    // The captures run only when at least one was asked for.
    if (captureCount > 0 && ! session.captures (sweeps, captureCount, periodsPerResult, outFolder))
        return exitFailure;

    // A failure reported by a callback after the last wait still turns the exit code into a
    // failure.
    return session.hasFailed() ? exitFailure : exitOk;
}
} // namespace

// The devices command takes no options and only lists.
Command makeDevicesCommand() { return { "devices", "list the audio device types and their devices", runDevices }; }

Command makeMeasureCommand()
{
    return { "measure", "calibrate and measure a chain through an audio device", runMeasure };
}
} // namespace kalvor
