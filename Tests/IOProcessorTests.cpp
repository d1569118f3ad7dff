// The processor on the virtual loop-back device: start checks, run endings, lifetime, the
// device's own chain, and the proof that the device callback never allocates.

#include "AllocationCounter.h"
#include "AudioDeviceSelection.h"
#include "AudioTestUtils.h"

#include <gtest/gtest.h>

using testutils::RunRecorder;

namespace
{
/** A device manager with the virtual loop-back device open. */
struct VirtualRig
{
    // Opens the loop-back device at the requested rate and input count with two outputs, then
    // applies the buffer size as a second step. Failures are kept in error instead of stopping
    // construction, so each test checks error before relying on device.
    explicit VirtualRig (double rate = 48000.0, int bufferSize = 512, int inputs = 2,
                         const VirtualLoopbackChain& chain = {})
    {
        // The type must be registered with this manager before it can be opened by its type name
        // on the next line.
        addVirtualLoopbackDeviceType (manager, chain);
        // An empty string means the open succeeded; only then is the buffer size changed, and that
        // step's result replaces this one in error.
        error = openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, rate, inputs, 2);
        if (error.isEmpty())
        {
            auto setup = manager.getAudioDeviceSetup();
            setup.bufferSize = bufferSize;
            error = manager.setAudioDeviceSetup (setup, true);
        }
        // Taken whatever happened above, so it is null when no device is open.
        device = manager.getCurrentAudioDevice();
    }

    // Closes the device before the manager goes away, so no callback runs into objects the test is
    // tearing down.
    ~VirtualRig() { manager.closeAudioDevice(); }

    juce::AudioDeviceManager manager;
    juce::AudioIODevice* device = nullptr;
    juce::String error;
};

// Default sweep parameters with only the sample rate changed, so tests can vary the rate and keep
// everything else equal.
SweepGenerator::GeneratedSweeps makeSweeps (double rate)
{
    auto p = defaultParameters();
    p.sampleRate = rate;
    return SweepGenerator::generate (p);
}

int periodMs (const SweepGenerator::GeneratedSweeps& s)
{
    // Sweep length in milliseconds, truncated and then raised by one so the result is never
    // shorter than a real period; 48000 samples at 48 kHz give 1000 + 1 = 1001 ms.
    return (int) (1000.0 * s.sweep.getNumSamples() / s.parameters.sampleRate) + 1;
}

// Lets the case tables below drive all three kinds of run through one start call.
enum class RunKind
{
    capture,
    latency,
    amplitude
};

void startRun (IOProcessor& p, RunKind kind, const SweepGenerator::GeneratedSweeps& s)
{
    switch (kind)
    {
        case RunKind::capture:
            p.startCapture (s);
            break;
        case RunKind::latency:
            p.startLatencyCalibration (s);
            break;
        case RunKind::amplitude:
            p.startAmplitudeCalibration (s);
            break;
    }
}

bool isIdle (const IOProcessor& p)
{
    // True only when none of the three run flags is set.
    return ! p.isCapturing() && ! p.isLatencyCalibrating() && ! p.isAmplitudeCalibrating();
}
} // namespace

//==============================================================================
TEST (IOProcessorStart, RefusesRunsThatCannotWork)
{
    // A case where openDevice is false closes the device after the rig opened it; emptySweep hands
    // the start a default-constructed sweep set.
    struct Case
    {
        const char* label;
        double deviceRate;
        int deviceInputs;
        bool openDevice;
        bool emptySweep;
        RunKind run;
        juce::String expected;
    };

    // Every case makes its sweeps at 48 kHz, so only a device opened at 44100 Hz produces this
    // message.
    const juce::String mismatch = "Device sample rate (44100 Hz) does not match sweep sample rate (48000 Hz).";
    // There is no "no input, latency" row: a latency calibration without an input still runs and
    // completes, as the next test shows.
    const Case cases[] = {
        { "empty sweep, capture", 48000.0, 2, true, true, RunKind::capture, IOProcessor::emptySweepMessage },
        { "empty sweep, latency", 48000.0, 2, true, true, RunKind::latency, IOProcessor::emptySweepMessage },
        { "empty sweep, amplitude", 48000.0, 2, true, true, RunKind::amplitude, IOProcessor::emptySweepMessage },
        { "no device, capture", 48000.0, 2, false, false, RunKind::capture, IOProcessor::noDeviceMessage },
        { "no device, latency", 48000.0, 2, false, false, RunKind::latency, IOProcessor::noDeviceMessage },
        { "no device, amplitude", 48000.0, 2, false, false, RunKind::amplitude, IOProcessor::noDeviceMessage },
        { "rate mismatch, capture", 44100.0, 2, true, false, RunKind::capture, mismatch },
        { "rate mismatch, latency", 44100.0, 2, true, false, RunKind::latency, mismatch },
        { "rate mismatch, amplitude", 44100.0, 2, true, false, RunKind::amplitude, mismatch },
        { "no input, capture", 48000.0, 0, true, false, RunKind::capture, IOProcessor::noInputChannelMessage },
        { "no input, amplitude", 48000.0, 0, true, false, RunKind::amplitude, IOProcessor::noInputChannelMessage },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        VirtualRig rig (c.deviceRate, 512, c.deviceInputs);
        // The rig must open even in the no-device cases, so that a missing device comes only from
        // the close below.
        ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
        if (! c.openDevice)
            rig.manager.closeAudioDevice();

        IOProcessor processor (rig.manager);
        RunRecorder recorder (processor);
        startRun (processor, c.run, c.emptySweep ? SweepGenerator::GeneratedSweeps {} : makeSweeps (48000.0));

        // Reported before the start returns, and nothing runs afterwards.
        EXPECT_EQ (recorder.errors, juce::StringArray { c.expected });
        // Checked straight after the start call returns, so the refusal has to be synchronous, not
        // posted.
        EXPECT_TRUE (isIdle (processor));
        // Gives any posted message time to arrive; the error count must stay at one and no result
        // of any kind may appear.
        testutils::pumpMessages (300);
        EXPECT_EQ (recorder.errors.size(), 1);
        EXPECT_TRUE (recorder.captures.empty() && recorder.calibrations.empty() && recorder.latencies.empty());
    }
}

TEST (IOProcessorStart, LatencyCalibrationWithoutAnInputStillCompletes)
{
    VirtualRig rig (48000.0, 512, 0);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);

    processor.startLatencyCalibration (makeSweeps (48000.0));
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    // With no input the calibration only hears silence, so it reports a latency below one sample
    // instead of failing.
    EXPECT_LT (recorder.latencies.front(), 1) << "silence holds no latency";
    EXPECT_TRUE (isIdle (processor));
}

TEST (IOProcessorRuns, ACalibrationThatGetsNoInputEndsAfterItsBound)
{
    VirtualRig rig;
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    const auto sweeps = makeSweeps (48000.0);

    processor.startAmplitudeCalibration (sweeps);
    ASSERT_TRUE (processor.isAmplitudeCalibrating());
    // Stopping the device ends the callbacks, so the calibration never receives input and can only
    // end through its timeout.
    rig.device->stop(); // the device goes silent: no more callbacks

    const auto bound = IOProcessor::calibrationTimeoutMs (sweeps.sweep.getNumSamples(), 48000.0);
    // The bound is 2000 ms plus four sweep lengths rounded up; a 96000-sample sweep at 48 kHz
    // would give 2000 + 8000 = 10000 ms.
    EXPECT_EQ (bound, 2000 + (int) std::ceil (4000.0 * sweeps.sweep.getNumSamples() / 48000.0));
    // Waits up to ten seconds beyond the bound for the timeout to be reported on the message
    // thread.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder.errors.isEmpty(); }, bound + 10000));

    EXPECT_EQ (recorder.errors, juce::StringArray { IOProcessor::noInputArrivedMessage });
    EXPECT_TRUE (isIdle (processor));
    EXPECT_TRUE (recorder.calibrations.empty());
}

TEST (IOProcessorRuns, ANewStartEndsTheRunningOne)
{
    VirtualRig rig;
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    const auto sweeps = makeSweeps (48000.0);

    processor.startCapture (sweeps);
    ASSERT_TRUE (recorder.waitForCaptures (1, 10000));
    // Starting a calibration while a capture runs must end the capture before the call returns.
    processor.startLatencyCalibration (sweeps);
    EXPECT_FALSE (processor.isCapturing());
    ASSERT_TRUE (recorder.waitForLatency());

    // At most the block handed over before the switch is still analysed.
    const auto capturesAtSwitch = recorder.captures.size();
    // Three periods is long enough for any capture block already in flight to finish; at most one
    // such block may still produce a result.
    testutils::pumpMessages (3 * periodMs (sweeps));
    EXPECT_LE (recorder.captures.size(), capturesAtSwitch + 1);
    EXPECT_TRUE (recorder.errors.isEmpty());
}

TEST (IOProcessorRuns, OnlyADeviceThatStopsByItselfReportsIt)
{
    VirtualRig rig;
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    const auto sweeps = makeSweeps (48000.0);

    // Stopping while idle must neither report anything nor change state, however often it is
    // called.
    processor.stop(); // idle: nothing to do, any number of times
    processor.stop();

    processor.startCapture (sweeps);
    ASSERT_TRUE (recorder.waitForCaptures (1, 10000));
    // A stop asked for by the caller is not a device failure, so no error follows it.
    processor.stop();
    processor.stop();
    testutils::pumpMessages (300);
    EXPECT_TRUE (recorder.errors.isEmpty());

    processor.startCapture (sweeps);
    ASSERT_TRUE (processor.isCapturing());
    // Closing the device under a running capture ends it at once; the device-stopped error arrives
    // later, through the message loop.
    rig.manager.closeAudioDevice();
    EXPECT_FALSE (processor.isCapturing());
    testutils::pumpMessages (300);
    EXPECT_EQ (recorder.errors, juce::StringArray { IOProcessor::deviceStoppedMessage });
    // Stopping after the device has already gone must be harmless.
    processor.stop();
}

TEST (IOProcessorLifetime, CallsPostedBeforeDestructionDoNothing)
{
    // log is declared before processor, so it outlives it and can record any call that still slips
    // through.
    struct ErrorLog final : IOProcessor::Listener
    {
        void ioProcessorError (const juce::String& message) override { errors.add (message); }
        juce::StringArray errors;
    } log;

    VirtualRig rig;
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;

    auto processor = std::make_unique<IOProcessor> (rig.manager);
    processor->setListener (&log);
    processor->startCapture (makeSweeps (48000.0));
    ASSERT_TRUE (processor->isCapturing());

    rig.manager.closeAudioDevice(); // posts the device-stopped call
    // Destroying the processor here must make the call already posted by the close do nothing when
    // the loop below delivers it.
    processor.reset(); // before the message loop runs it
    testutils::pumpMessages (500);
    EXPECT_TRUE (log.errors.isEmpty()) << "a posted call reached a destroyed processor";
}

//==============================================================================
TEST (VirtualLoopback, IsListedAfterTheSystemTypesAndOpensWhenNothingElseDoes)
{
    juce::AudioDeviceManager manager;
    addVirtualLoopbackDeviceType (manager);
    // A second registration must not add a second entry.
    addVirtualLoopbackDeviceType (manager); // once only

    const auto& types = manager.getAvailableDeviceTypes();
    int virtualTypes = 0;
    for (auto* t : types)
        virtualTypes += t->getTypeName() == VirtualLoopbackDeviceType::typeName ? 1 : 0;
    EXPECT_EQ (virtualTypes, 1);
    // Being last lets every system device type be tried before the loop-back.
    EXPECT_EQ (types.getLast()->getTypeName(), VirtualLoopbackDeviceType::typeName);

    // An empty string means some device opened.
    EXPECT_EQ (openDefaultAudioDevice (manager, 2, 2), "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

    // A real device wins whenever one opens; the loop-back only stands in for none.
    const auto opened = manager.getCurrentAudioDevice()->getTypeName();
    // When the loop-back was chosen, a fresh manager without it must also fail to open a real
    // device; otherwise a real device was passed over.
    if (opened == VirtualLoopbackDeviceType::typeName)
    {
        juce::AudioDeviceManager probe;
        const auto error = probe.initialiseWithDefaultDevices (2, 2);
        EXPECT_TRUE (error.isNotEmpty() || probe.getCurrentAudioDevice() == nullptr)
            << "a real device could have been opened";
    }
    manager.closeAudioDevice();
}

TEST (VirtualLoopback, AMeasurementFindsTheConfiguredChain)
{
    struct Case
    {
        double rate;
        int bufferSize;
    };

    // A default-constructed chain, so its delay, gain and coefficients are the ones the device
    // uses when nothing is configured.
    const VirtualLoopbackChain chain; // as shipped
    for (const auto& c :
         { Case { 44100.0, 256 }, Case { 48000.0, 512 }, Case { 96000.0, 1024 }, Case { 192000.0, 64 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.bufferSize) + " samples");
        VirtualRig rig (c.rate, c.bufferSize, 2, chain);
        ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
        // The test is only meaningful if the device honours exactly the rate and buffer size that
        // were asked for.
        ASSERT_EQ (rig.device->getCurrentSampleRate(), c.rate);
        ASSERT_EQ (rig.device->getCurrentBufferSizeSamples(), c.bufferSize);

        IOProcessor processor (rig.manager);
        RunRecorder recorder (processor);
        const auto sweeps = makeSweeps (c.rate);

        // The round trip is one buffer plus the chain's delay, and the device says so.
        const auto expected = c.bufferSize + (int) std::lround (chain.delaySec * c.rate);
        // The device splits the round trip between its output and input figures; only their sum is
        // fixed.
        EXPECT_EQ (rig.device->getOutputLatencyInSamples() + rig.device->getInputLatencyInSamples(), expected);
        processor.startLatencyCalibration (sweeps);
        ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
        EXPECT_EQ (recorder.latencies.front(), expected);

        // The measured latency is applied before capturing so that each capture lines up with the
        // sweep it recorded.
        processor.setLatencySamples (recorder.latencies.front());
        processor.startCapture (sweeps);
        // Two captures show that more than the first period is analysed; the timeout allows eight
        // periods plus ten seconds.
        ASSERT_TRUE (recorder.waitForCaptures (2, 8 * periodMs (sweeps) + 10000))
            << recorder.errors.joinIntoString ("\n");
        processor.stop();

        // A is the sweep's peak amplitude and g the chain's gain as a linear factor; both feed the
        // expected harmonic levels.
        const auto A = testutils::sweepPeak (sweeps.parameters);
        const auto g = juce::Decibels::decibelsToGain (chain.gainDb);
        for (const auto& r : recorder.captures)
        {
            // The impulse response's largest sample has to sit where the result says the linear
            // part peaks.
            EXPECT_EQ (testutils::peakIndex (r->hFull), r->linearPeakIndex);
            const auto levels = testutils::levelsAt1k (*r);
            // h1, HD2 and HD3 at 1 kHz must match, within 0.05 dB, the levels computed from the
            // sweep peak, the chain's a2 and a3 and its gain.
            EXPECT_NEAR (levels[1], testutils::theoreticalLevelDb (1, A, chain.a2, chain.a3, g), 0.05) << "h1";
            EXPECT_NEAR (levels[2], testutils::theoreticalLevelDb (2, A, chain.a2, chain.a3, g), 0.05) << "HD2";
            EXPECT_NEAR (levels[3], testutils::theoreticalLevelDb (3, A, chain.a2, chain.a3, g), 0.05) << "HD3";
        }
    }
}

//==============================================================================
namespace
{
/** Brackets the processor's callback: the device manager calls its first callback, then the
    others from the last to the second, so with [arm, disarm, processor] the processor runs
    between the two probes, on the device's thread.
*/
struct AllocationWindow
{
    // Asks whether the run under test is active; it is called on the device thread, so it is only
    // replaced while the probes are detached.
    std::function<bool()> runActive;
    bool activeAtArm = false;
    // Atomics, because the device thread updates them while the test thread reads them.
    std::atomic<long> allocations { 0 }, completionAllocations { 0 }, blocks { 0 };
};

class ArmingProbe final : public juce::AudioIODeviceCallback
{
public:
    explicit ArmingProbe (AllocationWindow& w)
        : window (w)
    {
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // Writes silence, so the probe adds nothing to what the device plays.
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
        // The run state is sampled before arming, so any allocation made while evaluating the
        // predicate is not counted.
        window.activeAtArm = window.runActive();
        testutils::allocations::armOnThisThread();
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    AllocationWindow& window;
};

class DisarmingProbe final : public juce::AudioIODeviceCallback
{
public:
    explicit DisarmingProbe (AllocationWindow& w)
        : window (w)
    {
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // Disarms first, so the clearing and the bookkeeping below are not counted.
        const auto counted = testutils::allocations::disarmOnThisThread();
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        // The block that completes a run posts one message; that is allowed and counted apart.
        if (window.activeAtArm && ! window.runActive())
            window.completionAllocations += counted;
        else
            window.allocations += counted;
        ++window.blocks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    AllocationWindow& window;
};

class AllocatingCallback final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // Allocates and frees on every block, so a correctly placed window must count one
        // allocation per block.
        auto* scratch = new float[64];
        sink.store (scratch);
        delete[] scratch;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<float*> sink { nullptr };
};
} // namespace

TEST (IOProcessorCallback, AllocatesNothing)
{
    VirtualRig rig;
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    AllocationWindow window;
    ArmingProbe arm (window);
    DisarmingProbe disarm (window);

    // The window sees an allocating callback in the processor's place.
    {
        AllocatingCallback allocating;
        // Always active, so every count lands in allocations and none in completionAllocations.
        window.runActive = [] { return true; };
        rig.manager.addAudioCallback (&arm);
        rig.manager.addAudioCallback (&disarm);
        rig.manager.addAudioCallback (&allocating);
        testutils::pumpMessages (300);
        rig.manager.removeAudioCallback (&allocating);
        // More than five blocks, so the bracketing check below has enough blocks to mean
        // something.
        ASSERT_GT (window.blocks.load(), 5);
        // Two blocks of slack cover the blocks around adding and removing the allocating callback,
        // when it may not have been bracketed.
        ASSERT_GE (window.allocations.load(), window.blocks.load() - 2) << "the probes do not bracket the callback";
    }

    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    const auto sweeps = makeSweeps (48000.0);

    struct Run
    {
        const char* label;
        RunKind kind;
        std::function<bool()> active;
        std::function<bool()> done;
    };

    // A capture counts as done after four results; each calibration after its first result.
    const Run runs[] = {
        { "capture", RunKind::capture, [&] { return processor.isCapturing(); },
          [&] { return recorder.captures.size() >= 4; } },
        { "latency calibration", RunKind::latency, [&] { return processor.isLatencyCalibrating(); },
          [&] { return ! recorder.latencies.empty(); } },
        { "amplitude calibration", RunKind::amplitude, [&] { return processor.isAmplitudeCalibrating(); },
          [&] { return ! recorder.calibrations.empty(); } },
    };

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.label);
        // Detaching the probes lets the counters and predicate below be reset while no device
        // block can touch them.
        rig.manager.removeAudioCallback (&disarm); // keeps the order [arm, disarm, processor]
        rig.manager.removeAudioCallback (&arm);
        window.runActive = run.active;
        window.allocations = window.completionAllocations = window.blocks = 0;
        rig.manager.addAudioCallback (&arm);
        rig.manager.addAudioCallback (&disarm);

        startRun (processor, run.kind, sweeps);
        // Up to twenty seconds for the run to produce its results.
        ASSERT_TRUE (recorder.waitFor (run.done, 20000)) << recorder.errors.joinIntoString ("\n");
        processor.stop();

        // More than forty blocks, so a zero count covers a real stretch of the run.
        EXPECT_GT (window.blocks.load(), 40);
        EXPECT_EQ (window.allocations.load(), 0);
    }

    // The probes are removed before they and window are destroyed; the rig, which still delivers
    // callbacks, outlives them.
    rig.manager.removeAudioCallback (&disarm);
    rig.manager.removeAudioCallback (&arm);
}
