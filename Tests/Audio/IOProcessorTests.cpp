// The processor on the virtual loop-back device: start checks, run endings, lifetime, the
// device's own chain, and the proof that the device callback never allocates.

#include "AllocatingCallback.h"
#include "AllocationCounter.h"
#include "AudioDeviceSelection.h"
#include "AudioTestUtils.h"

#include <gtest/gtest.h>

#include <unistd.h>

using testutils::RunRecorder;

namespace
{
/** A device manager with the virtual loop-back device open. */
struct VirtualRig
{
    explicit VirtualRig (double rate = 48000.0, int bufferSize = 512, int inputs = 2,
                         const VirtualLoopbackChain& chain = {})
    {
        addVirtualLoopbackDeviceType (manager, chain);
        error = openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, rate, inputs, 2);
        if (error.isEmpty())
        {
            auto setup = manager.getAudioDeviceSetup();
            setup.bufferSize = bufferSize;
            error = manager.setAudioDeviceSetup (setup, true);
        }
        device = manager.getCurrentAudioDevice();
    }

    ~VirtualRig() { manager.closeAudioDevice(); }

    juce::AudioDeviceManager manager;
    juce::AudioIODevice* device = nullptr;
    juce::String error;
};

SweepGenerator::GeneratedSweeps makeSweeps (double rate)
{
    auto p = defaultParameters();
    p.sampleRate = rate;
    return SweepGenerator::generate (p);
}

int periodMs (const SweepGenerator::GeneratedSweeps& s)
{
    return (int) (1000.0 * s.sweep.getNumSamples() / s.parameters.sampleRate) + 1;
}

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
    return ! p.isCapturing() && ! p.isLatencyCalibrating() && ! p.isAmplitudeCalibrating();
}

/** Holds the engine's worker after it takes each capture and before it copies it, for holdMs
    or until released, as a long analysis or a busy scheduler would. Declare it before the
    processor, so that it outlives the worker.
*/
struct HeldWorker
{
    void attach (ConvolutionEngine& engine)
    {
        engine.setCaptureTakenHookForTesting (
            [this]
            {
                ++taken;
                if (const auto ms = holdMs.load(); ms > 0)
                    release.wait (ms);
            });
    }

    std::atomic<int> holdMs { 0 }, taken { 0 };
    juce::WaitableEvent release;
};

/** A capture through the virtual chain, against the chain's closed form: its h1 in the middle
    and the top of the band, and its peak in step with the sweep. A block rewritten while the
    engine copies it has lost the end of the sweep (its upper frequencies) and fails.
*/
void expectWholeCapture (const DeconvolutionResult& r, const SweepGenerator::GeneratedSweeps& s,
                         const VirtualLoopbackChain& chain)
{
    EXPECT_EQ (r.sweepTotalSamples, s.sweep.getNumSamples());
    EXPECT_EQ (testutils::peakIndex (r.hFull), r.linearPeakIndex);

    const auto curves = HarmonicCurves::compute (r, 6);
    const auto theory = testutils::theoreticalLevelDb (1, testutils::sweepPeak (s.parameters), chain.a2, chain.a3,
                                                       juce::Decibels::decibelsToGain (chain.gainDb));
    for (const double f : { 1000.0, 5000.0, 10000.0 })
        EXPECT_NEAR (harmonicLevels (curves, 6, f)[1], theory, 0.1) << "h1 at " << f << " Hz";
}
} // namespace

//==============================================================================
TEST (IOProcessorStart, RefusesRunsThatCannotWork)
{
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

    const juce::String mismatch = "Device sample rate (44100 Hz) does not match sweep sample rate (48000 Hz).";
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
        ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
        if (! c.openDevice)
            rig.manager.closeAudioDevice();

        IOProcessor processor (rig.manager);
        RunRecorder recorder (processor);
        startRun (processor, c.run, c.emptySweep ? SweepGenerator::GeneratedSweeps {} : makeSweeps (48000.0));

        // Reported before the start returns, and nothing runs afterwards.
        EXPECT_EQ (recorder.errors, juce::StringArray { c.expected });
        EXPECT_TRUE (isIdle (processor));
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
    EXPECT_LT (recorder.latencies.front(), 1) << "silence holds no latency";
    EXPECT_TRUE (isIdle (processor));
}

// "Start Capture" with the pair held already prepares nothing; a new pair is handed over
// and prepared on the engine's worker.
TEST (IOProcessorStart, TheSamePairIsPreparedOnce)
{
    VirtualRig rig;
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    auto& engine = processor.getEngine();
    const auto sweeps = makeSweeps (48000.0);

    processor.setSweeps (sweeps);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.isHandOverDone(); }, 20000));
    const auto prepared = engine.getPreparationCount();
    EXPECT_EQ (prepared, 1);

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE ("run " + juce::String (run + 1));
        processor.startCapture (makeSweeps (48000.0)); // an equal pair, generated again
        EXPECT_FALSE (processor.isWaitingForPreparation()) << "plays at once";
        ASSERT_TRUE (recorder.waitForCaptures ((size_t) run + 1, 10000)) << recorder.errors.joinIntoString ("\n");
        processor.stop();
        EXPECT_EQ (engine.getPreparationCount(), prepared);
    }

    auto p = sweeps.parameters;
    p.levelDbfs = -6.0;
    processor.startCapture (SweepGenerator::generate (p));
    ASSERT_TRUE (recorder.waitForCaptures (3, 10000)) << recorder.errors.joinIntoString ("\n");
    processor.stop();
    EXPECT_EQ (engine.getPreparationCount(), prepared + 1);
    EXPECT_EQ (recorder.captures.back()->parameters.levelDbfs, -6.0);
}

// A run started before its pair is prepared returns at once, plays nothing while the
// preparation lasts, and then measures as usual.
TEST (IOProcessorStart, ARunWaitsForItsPairWithoutHoldingTheMessageThread)
{
    const VirtualLoopbackChain chain;
    VirtualRig rig (48000.0, 512, 2, chain);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    juce::WaitableEvent preparing, release { true };
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);

    // The chain's latency, measured with another pair.
    auto other = defaultParameters();
    other.sweepTimeSec = 1.0;
    processor.startLatencyCalibration (SweepGenerator::generate (other));
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    processor.setLatencySamples (recorder.latencies.front());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return processor.getEngine().isHandOverDone(); }, 20000));

    processor.getEngine().setPreparationHookForTesting (
        [&]
        {
            preparing.signal();
            release.wait (60000);
        });

    const auto sweeps = makeSweeps (48000.0);
    processor.startCapture (sweeps); // returns while the worker is held in the preparation
    ASSERT_TRUE (preparing.wait (20000));
    EXPECT_TRUE (processor.isCapturing());
    EXPECT_TRUE (processor.isWaitingForPreparation());

    // The message thread runs on meanwhile: timers fire, and nothing is recorded.
    int ticks = 0;
    struct Ticker final : juce::Timer
    {
        explicit Ticker (int& n)
            : count (n)
        {
        }
        void timerCallback() override { ++count; }
        int& count;
    } ticker (ticks);
    ticker.startTimer (10);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ticks >= 10; }, 20000));
    ticker.stopTimer();
    testutils::pumpMessages (3 * periodMs (sweeps));
    EXPECT_TRUE (processor.isWaitingForPreparation());
    EXPECT_TRUE (recorder.captures.empty());
    EXPECT_TRUE (recorder.errors.isEmpty());

    release.signal();
    ASSERT_TRUE (recorder.waitForCaptures (2, 20000)) << recorder.errors.joinIntoString ("\n");
    EXPECT_FALSE (processor.isWaitingForPreparation());
    processor.stop();
    processor.getEngine().setPreparationHookForTesting ({});
    for (const auto& r : recorder.captures)
        expectWholeCapture (*r, sweeps, chain);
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
    rig.device->stop(); // the device goes silent: no more callbacks

    const auto bound = IOProcessor::calibrationTimeoutMs (sweeps.sweep.getNumSamples(), 48000.0);
    EXPECT_EQ (bound, 2000 + (int) std::ceil (4000.0 * sweeps.sweep.getNumSamples() / 48000.0));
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
    processor.startLatencyCalibration (sweeps);
    EXPECT_FALSE (processor.isCapturing());
    ASSERT_TRUE (recorder.waitForLatency());

    // At most the block handed over before the switch is still analysed.
    const auto capturesAtSwitch = recorder.captures.size();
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

    processor.stop(); // idle: nothing to do, any number of times
    processor.stop();

    processor.startCapture (sweeps);
    ASSERT_TRUE (recorder.waitForCaptures (1, 10000));
    processor.stop();
    processor.stop();
    testutils::pumpMessages (300);
    EXPECT_TRUE (recorder.errors.isEmpty());

    processor.startCapture (sweeps);
    ASSERT_TRUE (processor.isCapturing());
    rig.manager.closeAudioDevice();
    EXPECT_FALSE (processor.isCapturing());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder.errors.isEmpty(); }, 20000));
    testutils::pumpMessages (300); // nothing else follows
    EXPECT_EQ (recorder.errors, juce::StringArray { IOProcessor::deviceStoppedMessage });
    processor.stop();
}

TEST (IOProcessorLifetime, CallsPostedBeforeDestructionDoNothing)
{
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
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! processor->isWaitingForPreparation(); }, 20000));

    rig.manager.closeAudioDevice(); // posts the device-stopped call
    processor.reset(); // before the message loop runs it
    testutils::pumpMessages (500);
    EXPECT_TRUE (log.errors.isEmpty()) << "a posted call reached a destroyed processor";
}

TEST (IOProcessorRuns, ABlockIsRewrittenOnlyAfterTheEngineHasCopiedIt)
{
    const VirtualLoopbackChain chain;
    VirtualRig rig (48000.0, 512, 2, chain);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    HeldWorker worker;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    worker.attach (processor.getEngine());
    const auto sweeps = makeSweeps (48000.0);

    processor.startLatencyCalibration (sweeps);
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    processor.setLatencySamples (recorder.latencies.front());

    // Held for part of a period the engine keeps up: no error, and every block whole. Held
    // longer, its block is due again before it is copied: the run either waits for it and
    // goes on with whole blocks, or ends with the processing error; it never delivers the
    // block half rewritten.
    for (const double periods : { 0.5, 1.3, 1.7 })
    {
        SCOPED_TRACE ("worker held for " + juce::String (periods) + " periods");
        const auto keepsUp = periods < 1.0;
        recorder.captures.clear();
        recorder.errors.clear();
        worker.holdMs = (int) (periods * periodMs (sweeps));
        const auto takenBefore = worker.taken.load();

        processor.startCapture (sweeps);
        const auto ended =
            runMessageLoopUntil ([&] { return ! recorder.errors.isEmpty() || recorder.captures.size() >= 3; },
                                 30 * periodMs (sweeps) + 20000);
        processor.stop();
        ASSERT_TRUE (ended) << recorder.captures.size() << " results";
        EXPECT_GT (worker.taken.load(), takenBefore) << "the worker never held a block";

        if (keepsUp || recorder.errors.isEmpty())
        {
            EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
            ASSERT_GE (recorder.captures.size(), 3u);
        }
        else
        {
            EXPECT_EQ (recorder.errors, juce::StringArray { IOProcessor::processingErrorMessage });
        }
        for (const auto& r : recorder.captures)
            expectWholeCapture (*r, sweeps, chain);
    }
    worker.holdMs = 0;
}

TEST (IOProcessorRuns, ANewStartWaitsForTheBlockTheEngineIsCopying)
{
    const VirtualLoopbackChain chain;
    VirtualRig rig (48000.0, 512, 2, chain);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    HeldWorker worker;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    worker.attach (processor.getEngine());

    const auto sweeps = makeSweeps (48000.0);
    auto p = sweeps.parameters;
    p.sweepTimeSec = 1.0;
    const auto longer = SweepGenerator::generate (p);

    processor.startLatencyCalibration (sweeps);
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    processor.setLatencySamples (recorder.latencies.front());

    // The worker holds the first block when a start with a longer sweep reshapes the blocks.
    worker.holdMs = 2000;
    const auto takenBefore = worker.taken.load();
    processor.startCapture (sweeps);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return worker.taken.load() > takenBefore; }, 20000));
    processor.startCapture (longer);
    worker.holdMs = 0;
    worker.release.signal();

    ASSERT_TRUE (recorder.waitForCaptures (2, 20 * periodMs (longer) + 20000)) << recorder.errors.joinIntoString ("\n");
    processor.stop();
    for (const auto& r : recorder.captures)
        expectWholeCapture (*r, longer, chain);
}

TEST (IOProcessorRuns, ADeviceRestartKeepsTheRecordingInStepWithTheSweep)
{
    const VirtualLoopbackChain chain;
    VirtualRig rig (48000.0, 512, 2, chain);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);

    auto p = makeSweeps (48000.0).parameters;
    p.sweepTimeSec = 2.0; // long enough for the restart to land inside the recording
    const auto sweeps = SweepGenerator::generate (p);

    processor.startLatencyCalibration (sweeps);
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    processor.setLatencySamples (recorder.latencies.front());

    // Restarts the device once the sweep comes back on the input: the recording has got
    // past the dropped latency and into the sweep.
    testutils::InputSignalProbe probe (rig.manager);
    const auto restart = [&]
    {
        ASSERT_TRUE (probe.waitForSignal (2400)) << "the sweep never came back on the input";
        rig.manager.closeAudioDevice();
        rig.manager.restartLastAudioDevice();
        ASSERT_NE (rig.manager.getCurrentAudioDevice(), nullptr);
    };

    // An amplitude calibration starts over and drops the latency again.
    processor.startAmplitudeCalibration (sweeps);
    restart();
    ASSERT_TRUE (processor.isAmplitudeCalibrating()) << "the restart came after the recording was full";
    ASSERT_TRUE (recorder.waitForCalibration (30000)) << recorder.errors.joinIntoString ("\n");
    const auto& calibration = *recorder.calibrations.back();
    EXPECT_EQ (testutils::peakIndex (calibration.hFull), calibration.linearPeakIndex);
    EXPECT_TRUE (processor.getEngine().isAmplitudeCalibrated());

    // A capture ends with the device's message; nothing out of step is delivered.
    processor.startCapture (sweeps);
    ASSERT_TRUE (recorder.waitForCaptures (1, 20 * periodMs (sweeps) + 20000));
    restart();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder.errors.isEmpty(); }, 20000));
    testutils::pumpMessages (3 * periodMs (sweeps)); // nothing else follows
    EXPECT_EQ (recorder.errors, juce::StringArray { IOProcessor::deviceStoppedMessage });
    processor.stop();
    for (const auto& r : recorder.captures)
        EXPECT_EQ (testutils::peakIndex (r->hFull), r->linearPeakIndex);
}

//==============================================================================
namespace
{
/** CPU time in clock ticks that this process has used so far, all threads together. */
long processTicks()
{
    // Fields after the parenthesised name: utime and stime are the 12th and 13th.
    const auto stat = juce::File ("/proc/self/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    return (long) (fields[12].getLargeIntValue() + fields[13].getLargeIntValue());
}
} // namespace

TEST (IOProcessorRuns, ACancelledCalibrationLeavesTheEngineIdle)
{
    for (const auto kind : { RunKind::latency, RunKind::amplitude })
    {
        SCOPED_TRACE (kind == RunKind::latency ? "latency calibration" : "amplitude calibration");
        VirtualRig rig;
        ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
        IOProcessor processor (rig.manager);
        RunRecorder recorder (processor);
        const auto sweeps = makeSweeps (48000.0);

        // Stopped long before its recording is full, as the device dialog stops it.
        startRun (processor, kind, sweeps);
        processor.stop();
        testutils::pumpMessages (200);

        // A worker polling for a recording that never comes takes a whole core; idle, the
        // process wakes for the open device's blocks only.
        const auto before = processTicks();
        testutils::pumpMessages (1000);
        const auto used = processTicks() - before;
        EXPECT_LE (used, sysconf (_SC_CLK_TCK) / 5) << used << " ticks of CPU time in 1 s after the cancel";
        EXPECT_TRUE (recorder.errors.isEmpty()) << recorder.errors.joinIntoString ("\n");
    }
}

TEST (IOProcessorRuns, NoBlockRecordedAfterAnOverrunIsHandedOver)
{
    const VirtualLoopbackChain chain;
    VirtualRig rig (48000.0, 512, 2, chain);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    HeldWorker worker;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    worker.attach (processor.getEngine());
    const auto sweeps = makeSweeps (48000.0);
    processor.startLatencyCalibration (sweeps);
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    processor.setLatencySamples (recorder.latencies.front());
    const auto takenBefore = worker.taken.load();

    // The worker holds the first block until every block is full and the next switch
    // overruns; meanwhile the message thread is busy and cannot end the run for a while.
    worker.holdMs = 60000;
    processor.startCapture (sweeps);
    const auto blocks = IOProcessor::captureBlocksFor (sweeps.sweep.getNumSamples(), 48000.0);
    juce::Thread::sleep ((blocks + 3) * periodMs (sweeps));
    worker.holdMs = 0;
    worker.release.signal();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder.errors.isEmpty(); }, 20000));
    EXPECT_EQ (recorder.errors, juce::StringArray { IOProcessor::processingErrorMessage });
    EXPECT_FALSE (processor.isCapturing());
    testutils::pumpMessages (2 * periodMs (sweeps));
    EXPECT_EQ (worker.taken.load() - takenBefore, 1) << "blocks recorded after the overrun were handed to the engine";
    EXPECT_LE (recorder.captures.size(), 1u);
    for (const auto& r : recorder.captures)
        expectWholeCapture (*r, sweeps, chain);
}

TEST (IOProcessorRuns, AWorkerHeldUpForSomePeriodsCatchesUpWithoutAGap)
{
    const VirtualLoopbackChain chain;
    VirtualRig rig (48000.0, 512, 2, chain);
    ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
    std::atomic<bool> holdNext { false }; // declared before the processor: its worker calls the hook
    std::atomic<int> taken { 0 };
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    const auto sweeps = makeSweeps (48000.0);
    processor.startLatencyCalibration (sweeps);
    ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
    processor.setLatencySamples (recorder.latencies.front());

    // Held up by the scheduler for two and a half periods once, as a loaded machine does:
    // the blocks recorded meanwhile wait in order and all arrive.
    const auto holdMs = (int) (2.5 * periodMs (sweeps));
    ASSERT_LT (2.5, IOProcessor::captureBlocksFor (sweeps.sweep.getNumSamples(), 48000.0) - 1);
    processor.getEngine().setCaptureTakenHookForTesting (
        [&]
        {
            ++taken;
            if (holdNext.exchange (false))
                juce::Thread::sleep (holdMs);
        });
    holdNext = true;
    processor.startCapture (sweeps);
    const auto ok = recorder.waitForCaptures (8, 40 * periodMs (sweeps) + 20000);
    processor.stop();

    EXPECT_TRUE (ok) << recorder.errors.joinIntoString ("\n") << ", " << recorder.captures.size() << " results";
    EXPECT_TRUE (recorder.errors.isEmpty());
    for (const auto& r : recorder.captures)
        expectWholeCapture (*r, sweeps, chain);
}

TEST (VirtualLoopback, IsListedAfterTheSystemTypesAndOpensWhenNothingElseDoes)
{
    juce::AudioDeviceManager manager;
    addVirtualLoopbackDeviceType (manager);
    addVirtualLoopbackDeviceType (manager); // once only

    const auto& types = manager.getAvailableDeviceTypes();
    int virtualTypes = 0;
    for (auto* t : types)
        virtualTypes += t->getTypeName() == VirtualLoopbackDeviceType::typeName ? 1 : 0;
    EXPECT_EQ (virtualTypes, 1);
    EXPECT_EQ (types.getLast()->getTypeName(), VirtualLoopbackDeviceType::typeName);

    EXPECT_EQ (openDefaultAudioDevice (manager, 2, 2), "");
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

    // A real device wins whenever one opens; the loop-back only stands in for none.
    const auto opened = manager.getCurrentAudioDevice()->getTypeName();
    if (opened == VirtualLoopbackDeviceType::typeName)
    {
        juce::AudioDeviceManager probe;
        const auto error = probe.initialiseWithDefaultDevices (2, 2);
        EXPECT_TRUE (error.isNotEmpty() || probe.getCurrentAudioDevice() == nullptr)
            << "a real device could have been opened";
    }
    manager.closeAudioDevice();
}

// The sweep plays on every output, after its pre-silence: a chain looped back from the
// second output, or a sweep that begins with silence, measures like the plain case.
TEST (VirtualLoopback, AMeasurementFindsTheConfiguredChain)
{
    struct Case
    {
        double rate;
        int bufferSize;
        double preSilenceSec = 0.0;
        int loopedOutput = 0;
    };

    for (const auto& c : { Case { 44100.0, 256 }, Case { 48000.0, 512 }, Case { 96000.0, 1024 }, Case { 192000.0, 64 },
                           Case { 48000.0, 512, 0.25 }, Case { 44100.0, 128, 0.0, 1 }, Case { 48000.0, 512, 0.1, 1 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.bufferSize) + " samples, pre-silence "
                      + juce::String (c.preSilenceSec) + " s, output " + juce::String (c.loopedOutput + 1)
                      + " looped back");
        auto chain = testutils::quietChain(); // h3 is held to 0.05 dB
        chain.loopedOutput = c.loopedOutput;
        VirtualRig rig (c.rate, c.bufferSize, 2, chain);
        ASSERT_TRUE (rig.error.isEmpty()) << rig.error;
        ASSERT_EQ (rig.device->getCurrentSampleRate(), c.rate);
        ASSERT_EQ (rig.device->getCurrentBufferSizeSamples(), c.bufferSize);
        ASSERT_EQ (rig.device->getActiveOutputChannels().countNumberOfSetBits(), 2);

        IOProcessor processor (rig.manager);
        RunRecorder recorder (processor);
        auto p = defaultParameters();
        p.sampleRate = c.rate;
        p.preSilenceSec = c.preSilenceSec;
        const auto sweeps = SweepGenerator::generate (p);
        ASSERT_EQ (sweeps.preSilenceSamples, juce::roundToInt (c.preSilenceSec * c.rate));

        // The round trip is one buffer plus the chain's delay, and the device says so.
        const auto expected = c.bufferSize + (int) std::lround (chain.delaySec * c.rate);
        EXPECT_EQ (rig.device->getOutputLatencyInSamples() + rig.device->getInputLatencyInSamples(), expected);
        processor.startLatencyCalibration (sweeps);
        ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
        EXPECT_EQ (recorder.latencies.front(), expected);

        processor.setLatencySamples (recorder.latencies.front());
        processor.startCapture (sweeps);
        ASSERT_TRUE (recorder.waitForCaptures (2, 8 * periodMs (sweeps) + 10000))
            << recorder.errors.joinIntoString ("\n");
        processor.stop();

        const auto A = testutils::sweepPeak (sweeps.parameters);
        const auto g = juce::Decibels::decibelsToGain (chain.gainDb);
        for (const auto& r : recorder.captures)
        {
            EXPECT_EQ (r->linearPeakIndex, sweeps.preSilenceSamples + sweeps.sweepSamples - 1);
            EXPECT_EQ (testutils::peakIndex (r->hFull), r->linearPeakIndex);
            const auto levels = testutils::levelsAt1k (*r);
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
    std::function<bool()> runActive;
    bool activeAtArm = false;
    std::atomic<long> allocations { 0 }, blocks { 0 }, endingBlocks { 0 };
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
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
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
        const auto counted = testutils::allocations::disarmOnThisThread();
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        window.allocations += counted;
        ++window.blocks;
        if (window.activeAtArm && ! window.runActive())
            ++window.endingBlocks; // the block that completed the run was counted too
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    AllocationWindow& window;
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
        testutils::AllocatingCallback allocating;
        window.runActive = [] { return true; };
        rig.manager.addAudioCallback (&arm);
        rig.manager.addAudioCallback (&disarm);
        rig.manager.addAudioCallback (&allocating);
        const auto ran = runMessageLoopUntil ([&] { return window.blocks.load() > 5; }, 20000);
        rig.manager.removeAudioCallback (&allocating);
        ASSERT_TRUE (ran) << window.blocks.load() << " blocks";
        ASSERT_GE (window.allocations.load(), window.blocks.load() - 2) << "the probes do not bracket the callback";
    }

    HeldWorker worker;
    IOProcessor processor (rig.manager);
    RunRecorder recorder (processor);
    worker.attach (processor.getEngine());
    const auto sweeps = makeSweeps (48000.0);

    struct Run
    {
        const char* label;
        RunKind kind;
        int holdWorkerMs;
        std::function<bool()> active;
        std::function<bool()> done;
        juce::StringArray errors;
        bool completes;
    };

    // Completions and errors are raised by the callback too, and counted with the rest.
    const Run runs[] = {
        { "capture",
          RunKind::capture,
          0,
          [&] { return processor.isCapturing(); },
          [&] { return recorder.captures.size() >= 4; },
          {},
          false },
        { "capture the engine cannot keep up with",
          RunKind::capture,
          3 * periodMs (sweeps),
          [&] { return processor.isCapturing(); },
          [&] { return ! recorder.errors.isEmpty(); },
          { IOProcessor::processingErrorMessage },
          false },
        { "latency calibration",
          RunKind::latency,
          0,
          [&] { return processor.isLatencyCalibrating(); },
          [&] { return ! recorder.latencies.empty(); },
          {},
          true },
        { "amplitude calibration",
          RunKind::amplitude,
          0,
          [&] { return processor.isAmplitudeCalibrating(); },
          [&] { return ! recorder.calibrations.empty(); },
          {},
          true },
    };

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.label);
        rig.manager.removeAudioCallback (&disarm); // keeps the order [arm, disarm, processor]
        rig.manager.removeAudioCallback (&arm);
        window.runActive = run.active;
        window.allocations = window.blocks = window.endingBlocks = 0;
        rig.manager.addAudioCallback (&arm);
        rig.manager.addAudioCallback (&disarm);
        recorder.errors.clear();
        worker.holdMs = run.holdWorkerMs;

        startRun (processor, run.kind, sweeps);
        ASSERT_TRUE (runMessageLoopUntil (run.done, 20000)) << recorder.errors.joinIntoString ("\n");
        processor.stop();
        worker.holdMs = 0;
        worker.release.signal();

        EXPECT_EQ (recorder.errors, run.errors);
        EXPECT_GT (window.blocks.load(), 40);
        if (run.completes)
        {
            EXPECT_EQ (window.endingBlocks.load(), 1);
        }
        EXPECT_EQ (window.allocations.load(), 0);
    }

    rig.manager.removeAudioCallback (&disarm);
    rig.manager.removeAudioCallback (&arm);
}
