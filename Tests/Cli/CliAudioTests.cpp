// kalvor devices and kalvor measure, run as the user runs them, on the virtual loop-back device.

#include "AudioDeviceSelection.h"
#include "AudioTestUtils.h"
#include "ChainSimulation.h"
#include "CliTestUtils.h"
#include "ConvolutionEngine.h"
#include "HarmonicCurves.h"
#include "TestUtils.h"
#include "VirtualLoopbackDevice.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using clitest::jsonLines;

// Forwards the argument list alone to clitest::kalvor; every test in this file runs the tool
// through it.
testutils::CommandResult kalvorRun (juce::StringArray args) { return clitest::kalvor (args); }

// Levels of y = x + a2·x² + a3·x³ for a sweep of peak A, as the plot reads them.
double levelDb (int k, double A, double a2, double a3) { return chain::theoryLevelDb ({ 1.0, a2, a3 }, A, k); }
} // namespace

// devices prints one JSON line per device type; the last line must be the virtual type, whose
// first output and first input share its name.
TEST (KalvorAudioCli, DevicesListsTheVirtualLoopbackLast)
{
    const auto r = kalvorRun ({ "devices" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.isEmpty()) << r.err;

    const auto types = jsonLines (r.out);
    ASSERT_FALSE (types.isEmpty());
    const auto& last = types.getReference (types.size() - 1);
    EXPECT_EQ (last["type"].toString(), "Virtual Loop-back");
    EXPECT_EQ (last["outputs"][0].toString(), "Virtual Loop-back");
    EXPECT_EQ (last["inputs"][0].toString(), "Virtual Loop-back");
}

TEST (KalvorAudioCli, MeasurePrintsOneResultPerCaptureAndWritesItsResponse)
{
    testutils::TempFolder tmp;
    const auto r =
        kalvorRun ({ "measure", "--device-type", "Virtual Loop-back", "--virtual-chain", testutils::quietChainOption(),
                     "--latency-calibrate", "--captures", "3", "--out", tmp.get().getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    const VirtualLoopbackChain chain;
    const auto roundTrip = 512 + chain.delaySamples (48000.0); // the device's default buffer plus the chain
    EXPECT_TRUE (r.err.contains ("Latency calibration: " + juce::String (roundTrip) + " samples")) << r.err;

    const auto results = jsonLines (r.out);
    ASSERT_EQ (results.size(), 3) << r.out;

    // A is the sweep peak, -3 dBFS ≈ 0.708. Expanding the cube puts 3/4·a3·A³ on the fundamental
    // and a3·A³/4 on h3, while a2·A²/2 goes to h2, so THD is the root sum of squares of h2 and h3
    // over c1, in percent.
    const auto A = std::pow (10.0, -3.0 / 20.0);
    const auto c1 = A + 0.75 * chain.a3 * A * A * A;
    const auto thd = 100.0 * std::hypot (0.5 * chain.a2 * A * A, 0.25 * chain.a3 * A * A * A) / c1;

    for (int i = 0; i < results.size(); ++i)
    {
        SCOPED_TRACE ("result " + std::to_string (i + 1));
        const auto& j = results.getReference (i);
        EXPECT_EQ ((int) j["latencySamples"], roundTrip);
        // With the default design the linear impulse lands at 23998, one before the 23999 sweep
        // samples, and hFull holds 24480 + 23999 - 1 = 48478 samples, the length of a full
        // convolution of the 24480-sample buffer with the 23999-sample inverse.
        EXPECT_EQ ((int) j["linearPeakIndex"], 23998);
        EXPECT_EQ ((int) j["hFullSamples"], 48478);
        EXPECT_EQ ((int) j["hFullPeakIndex"], 23998);

        ASSERT_EQ (j["windows"].size(), 7);
        // Window 1 ends at 24479, which is the peak 23998 plus the 481 post-silence samples of the
        // default design.
        EXPECT_EQ ((int) j["windows"][1][0], 22794);
        EXPECT_EQ ((int) j["windows"][1][1], 23998);
        EXPECT_EQ ((int) j["windows"][1][2], 24479);

        ASSERT_EQ (j["levelsDb"].size(), 6);
        // Only the first three of the six levels are checked against the theory, each within 0.05
        // dB; THD gets a 1 % relative tolerance.
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR ((double) j["levelsDb"][k - 1], levelDb (k, A, chain.a2, chain.a3), 0.05) << "h" << k;
        EXPECT_NEAR ((double) j["thdPercent"], thd, 0.01 * thd);

        // Capture i writes capture-i.wav and capture-i.orvcurve, numbered from 1, into the --out
        // folder.
        const auto wav = readWavFile (tmp.child ("capture-" + juce::String (i + 1) + ".wav"));
        EXPECT_TRUE (wav.error.isEmpty()) << wav.error;
        EXPECT_EQ (wav.audio.getNumSamples(), 48478);
        EXPECT_EQ (wav.sampleRate, 48000.0);

        const auto curve =
            DeconvolutionResult::loadFromFile (tmp.child ("capture-" + juce::String (i + 1) + ".orvcurve"));
        ASSERT_NE (curve, nullptr);
        EXPECT_EQ (curve->hFull.size(), 48478u);
        EXPECT_EQ (curve->linearPeakIndex, 23998);
    }
}

// With --amplitude-calibrate every harmonic must read its theoretical level plus the gain reported
// on stderr, so the calibration shifts all levels by the same number of dB.
TEST (KalvorAudioCli, AmplitudeCalibrationScalesTheCapturesByItsGain)
{
    const auto r =
        kalvorRun ({ "measure", "--device-type", "Virtual Loop-back", "--virtual-chain", testutils::quietChainOption(),
                     "--latency-calibrate", "--amplitude-calibrate", "--captures", "1" });
    ASSERT_EQ (r.exitCode, 0) << r.err;

    // Takes the text after the gain prefix up to " dB": a line such as "gain -1.5 dB" gives -1.5.
    // With no such line the prefix search yields an empty string and the assertion stops the test.
    const auto gainLine = r.err.fromFirstOccurrenceOf ("Amplitude calibration: gain ", false, false);
    ASSERT_TRUE (gainLine.isNotEmpty()) << r.err;
    const auto gainDb = gainLine.upToFirstOccurrenceOf (" dB", false, false).getDoubleValue();

    const auto results = jsonLines (r.out);
    ASSERT_EQ (results.size(), 1);
    const auto& levels = results.getReference (0)["levelsDb"];

    const VirtualLoopbackChain chain;
    const auto A = std::pow (10.0, -3.0 / 20.0);
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR ((double) levels[k - 1], levelDb (k, A, chain.a2, chain.a3) + gainDb, 0.05) << "h" << k;
}

// After both calibrations a loop-back reads 0 dB at 1 kHz, and its h1 curve is flat to 0.1 dB
// wherever the h1 window resolves it: from 200 Hz for a 0.5 s sweep (10 ms after the impulse),
// from 100 Hz for a 2 s sweep with 0.2 s after it.
TEST (KalvorAudioCli, ACalibratedLoopBackReadsZeroDecibels)
{
    // flatFromHz is the lowest frequency at which that design's h1 curve is required to be flat.
    struct Row
    {
        const char* label;
        juce::StringArray sweepOptions;
        double flatFromHz;
    };
    const Row rows[] = {
        { "Farina 0.5 s", { "--type", "farina" }, 200.0 },
        { "Novak 0.5 s", { "--type", "novak", "--fade-out-sec", "0" }, 200.0 },
        { "Farina 2 s, 0.2 s post-silence", { "--sweep-sec", "2", "--post-silence-sec", "0.2" }, 100.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        testutils::TempFolder tmp;
        juce::StringArray args { "measure",
                                 "--device-type",
                                 "Virtual Loop-back",
                                 "--latency-calibrate",
                                 "--amplitude-calibrate",
                                 "--out",
                                 tmp.get().getFullPathName() };
        args.addArray (row.sweepOptions);
        const auto r = kalvorRun (args);
        ASSERT_EQ (r.exitCode, 0) << r.err;

        const auto results = jsonLines (r.out);
        ASSERT_EQ (results.size(), 1);
        EXPECT_NEAR ((double) results.getReference (0)["levelsDb"][0], 0.0, 0.05);

        const auto curve = DeconvolutionResult::loadFromFile (tmp.child ("capture-1.orvcurve"));
        ASSERT_NE (curve, nullptr);
        // Only index 1 of the returned frequencies and magnitudesDb arrays, read here as the h1
        // curve, is checked.
        const auto curves = HarmonicCurves::compute (*curve, 1);
        int checked = 0;
        for (size_t i = 0; i < curves.frequencies[1].size(); ++i)
        {
            const auto f = curves.frequencies[1][i];
            // Points below flatFromHz or above 10 kHz are skipped; ASSERT_NEAR ends the test at
            // the first point off by more than 0.1 dB.
            if (f < row.flatFromHz || f > 10000.0)
                continue;
            ++checked;
            ASSERT_NEAR (curves.magnitudesDb[1][i], 0.0, 0.1) << f << " Hz";
        }
        // Keeps the check from passing on an empty band: more than 100 points must lie in range.
        EXPECT_GT (checked, 100) << "points of the h1 curve between " << row.flatFromHz << " Hz and 10 kHz";
    }
}

// Device and rate failures exit with 1, malformed option values with 2; each message must appear
// on stderr and stdout must stay empty.
TEST (KalvorAudioCli, MeasureFailuresExitWithTheirMessage)
{
    struct Row
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };

    const Row rows[] = {
        { { "measure", "--device-type", "Carrier Pigeon" }, 1, "No audio device type \"Carrier Pigeon\"." },
        { { "measure", "--device", "No Such Device" }, 1, "No audio device \"No Such Device\"." },
        // The virtual device has no 88.2 kHz and stays at 48 kHz.
        { { "measure", "--device-type", "Virtual Loop-back", "--sample-rate", "88200" },
          1,
          "Device sample rate (48000 Hz) does not match sweep sample rate (88200 Hz)." },
        { { "measure", "--captures", "-1" }, 2, "--captures" },
        { { "measure", "--captures", "two" }, 2, "--captures" },
        // On the virtual device's 48 kHz: the host's default device may run at another rate.
        { { "measure", "--device-type", "Virtual Loop-back", "--end-hz", "30000" },
          2,
          "End frequency must be below Nyquist (24000 Hz)." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.args.joinIntoString (" "));
        // Every row must name a non-empty message for the stderr check to mean anything.
        ASSERT_NE (juce::String (row.message), "") << "every row names its message";
        const auto r = kalvorRun (row.args);
        EXPECT_EQ (r.exitCode, row.exitCode) << r.err;
        EXPECT_TRUE (r.err.contains (row.message)) << r.err;
        EXPECT_TRUE (r.out.isEmpty()) << r.out;
    }
}

TEST (KalvorAudioCli, HelpNamesTheAudioOptions)
{
    // Top-level help must name both audio subcommands; measure's help must exit 0 and name each
    // listed option.
    const auto top = kalvorRun ({ "--help" });
    EXPECT_TRUE (top.out.contains ("devices") && top.out.contains ("measure"));

    const auto measure = kalvorRun ({ "measure", "--help" });
    EXPECT_EQ (measure.exitCode, 0);
    for (const auto* option : { "--device-type", "--device", "--latency-calibrate", "--amplitude-calibrate",
                                "--captures", "--out", "--sample-rate" })
        EXPECT_TRUE (measure.out.contains (option)) << option;
}

namespace
{
/** An interface locked to an external word clock: it lists the rates it knows but opens
    only at the clock's, as such devices do; everything it plays is lost.
*/
class ClockLockedDevice final : public juce::AudioIODevice
{
public:
    // open succeeds only at this rate, and getCurrentSampleRate reports it whether the device is
    // open or not.
    static constexpr double clockRate = 48000.0;
    static constexpr const char* refusal = "The interface follows its external clock (48000 Hz).";

    ClockLockedDevice()
        : juce::AudioIODevice ("Clocked", "Clock-locked")
    {
    }

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2" }; }
    juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 96000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }

    // Channel masks and buffer size are ignored: the rate alone decides. At 48000 the device opens
    // and returns an empty error; at any other rate it stays closed and returns the refusal, which
    // getLastError then reports too.
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double rate, int) override
    {
        isOpenNow = rate == clockRate;
        lastError = isOpenNow ? juce::String() : juce::String (refusal);
        return lastError;
    }
    void close() override { isOpenNow = false; }
    bool isOpen() override { return isOpenNow; }
    // start registers no callback and isPlaying is always false, so nothing played or recorded
    // ever reaches the caller.
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return clockRate; }
    int getCurrentBitDepth() override { return 24; }
    // Mask 3 sets bits 0 and 1: both of the two listed channels on each side count as active.
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override { return 3; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    bool isOpenNow = false;
    juce::String lastError;
};

// Offers the single device name "Clocked"; createDevice ignores the names it is given and returns
// a new ClockLockedDevice on each call, which the caller owns.
class ClockLockedDeviceType final : public juce::AudioIODeviceType
{
public:
    ClockLockedDeviceType()
        : juce::AudioIODeviceType ("Clock-locked")
    {
    }
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Clocked" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    // Any non-null device maps to index 0, the one listed name; null gives -1.
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new ClockLockedDevice();
    }
};
} // namespace

// kalvor measure --sample-rate asks the open device for the rate. A device that refuses is
// closed by the device manager: its error must come back, with no device left to use.
TEST (KalvorAudioCli, ARefusedSampleRateReportsTheDevicesError)
{
    struct Row
    {
        const char* type;
        double asked;
        juce::String error;
        double rateAfter; // 0: no device left
    };
    // The clocked device refuses 96 kHz and must leave no device but accepts its own 48 kHz; the
    // virtual device switches to 96 kHz.
    const Row rows[] = {
        { "Clock-locked", 96000.0, ClockLockedDevice::refusal, 0.0 },
        { "Clock-locked", 48000.0, "", 48000.0 },
        { "Virtual Loop-back", 96000.0, "", 96000.0 },
        { "Virtual Loop-back", 88200.0, "", 48000.0 }, // not offered: stays, the rate check reports it
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.type) + " at " + juce::String (row.asked));
        // A fresh manager per row, holding both device types, so a refusal in one row cannot leave
        // a closed device behind for the next.
        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::make_unique<ClockLockedDeviceType>());
        addVirtualLoopbackDeviceType (manager);
        ASSERT_EQ (openAudioDevice (manager, row.type, {}, 0.0, 2, 2), "");

        // requestSampleRate returns the device's error text, or an empty string both when the
        // switch succeeded and when the rate was left as it was.
        EXPECT_EQ (requestSampleRate (manager, row.asked), row.error);
        auto* device = manager.getCurrentAudioDevice();
        if (row.rateAfter == 0.0)
        {
            EXPECT_EQ (device, nullptr);
            continue;
        }
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getCurrentSampleRate(), row.rateAfter);
        manager.closeAudioDevice();
    }
}
