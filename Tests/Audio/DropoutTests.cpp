// Device dropouts on the virtual loop-back device, which loses buffers when asked
// (VirtualLoopbackDevice::simulateDropout), counted as an xrun or shown only by the jump of
// its clock: no result ever holds a spoilt sweep period, averages are made of clean ones,
// calibrations fail with their message, and the callback still allocates nothing.

#include "AllocatingCallback.h"
#include "AllocationCounter.h"
#include "AudioDeviceSelection.h"
#include "AudioTestUtils.h"
#include "IOProcessor.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** Everything the processor and its engine report, dropouts and discarded periods too. */
class DropoutRecorder final : public IOProcessor::Listener, public ConvolutionEngine::Listener
{
public:
    // Registers as both the processor's listener and its engine's listener, so the one object sees
    // errors, dropouts, discards, latencies and results; it keeps a reference to the processor and
    // so must be destroyed first.
    explicit DropoutRecorder (IOProcessor& p)
        : processor (p)
    {
        processor.setListener (this);
        processor.addEngineListener (this);
    }

    // Undoes the constructor's registrations in reverse order; TearDown resets the recorder before
    // the processor so that both calls still reach a live processor.
    ~DropoutRecorder() override
    {
        processor.removeEngineListener (this);
        processor.setListener (nullptr);
    }

    void ioProcessorError (const juce::String& message) override { errors.add (message); }
    void ioProcessorDropout (int count) override { dropoutCounts.push_back (count); }
    // Stores each discard as (period, inARow); the tests expect the first discard of a loss to
    // have inARow 1, and a second one, if any, the next period number with inARow 2.
    void ioProcessorPeriodDiscarded (int period, int inARow) override { discards.push_back ({ period, inARow }); }
    void latencyCalibrationReady (int latency) override { latencies.push_back (latency); }
    // Sorts results by the isAmplitudeCalibration flag: nonzero goes to calibrations, anything
    // else to captures, so capture waits are not satisfied by a calibration.
    void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> result) override
    {
        (result->isAmplitudeCalibration != 0 ? calibrations : captures).push_back (std::move (result));
    }

    IOProcessor& processor;
    juce::StringArray errors;
    std::vector<int> dropoutCounts, latencies;
    std::vector<std::pair<int, int>> discards;
    std::vector<std::shared_ptr<const DeconvolutionResult>> captures, calibrations;
};

struct Loss
{
    const char* label;
    bool counted; // as an xrun; otherwise only the device's clock shows it
};

// Tests that loop over these run once with the lost buffer reported as an xrun and once where only
// the device clock's jump reveals it, so the processor must catch both.
constexpr Loss losses[] = { { "counted as an xrun", true }, { "shown by the clock alone", false } };

class DropoutTest : public ::testing::Test
{
protected:
    // Opens the loop-back device with the quiet chain at its default rate (0.0) with two inputs
    // and two outputs; the cast reaches simulateDropout, and the processor and recorder are built
    // only once the device is open.
    void SetUp() override
    {
        addVirtualLoopbackDeviceType (manager, testutils::quietChain());
        const auto error = openAudioDevice (manager, VirtualLoopbackDeviceType::typeName, {}, 0.0, 2, 2);
        ASSERT_TRUE (error.isEmpty()) << error;
        device = dynamic_cast<VirtualLoopbackDevice*> (manager.getCurrentAudioDevice());
        ASSERT_NE (device, nullptr);
        processor = std::make_unique<IOProcessor> (manager);
        recorder = std::make_unique<DropoutRecorder> (*processor);
    }

    // Destroys in the reverse order of SetUp: recorder, then processor, then the device.
    void TearDown() override
    {
        recorder.reset();
        processor.reset();
        manager.closeAudioDevice();
    }

    // Only the sweep length differs from the default parameters.
    SweepGenerator::GeneratedSweeps sweepsOf (double seconds) const
    {
        auto p = defaultParameters();
        p.sweepTimeSec = seconds;
        return SweepGenerator::generate (p);
    }

    // Runs the message loop rather than sleeping, because listener calls arrive on the message
    // thread; the default allows 30 s.
    bool waitFor (const std::function<bool()>& done, int timeoutMs = 30000)
    {
        return runMessageLoopUntil (done, timeoutMs);
    }

    // Measures the loop's round trip once and stores the last reported value, so later captures
    // line up with the sweep; an error reported first fails the test.
    void calibrateLatency (const SweepGenerator::GeneratedSweeps& sweeps)
    {
        processor->startLatencyCalibration (sweeps);
        ASSERT_TRUE (waitFor ([&] { return ! recorder->latencies.empty() || ! recorder->errors.isEmpty(); }));
        ASSERT_TRUE (recorder->errors.isEmpty()) << recorder->errors.joinIntoString ("\n");
        processor->setLatencySamples (recorder->latencies.back());
    }

    /** As a clean period measures the quiet chain (y = x + 0.02 x² + 0.01 x³): h1..h3 at their
        closed-form levels, nothing left for h6+. A period with a lost buffer in it reads the
        gap as distortion in every order.
    */
    static void expectClean (const DeconvolutionResult& r, const SweepParameters& p)
    {
        const auto chain = testutils::quietChain();
        const auto A = testutils::sweepPeak (p);
        // A period out of step with the sweep would shift the impulse peak away from
        // linearPeakIndex.
        EXPECT_EQ (testutils::peakIndex (r.hFull), r.linearPeakIndex) << "out of step with the sweep";
        const auto levels = testutils::levelsAt1k (r);
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR (levels[(size_t) k], testutils::theoreticalLevelDb (k, A, chain.a2, chain.a3), 0.05)
                << "h" << k;
        // Index 6 holds the summed residual of the sixth and higher orders, which the quiet chain
        // cannot produce.
        EXPECT_LT (levels[6], -80.0) << "h6+ residual";
        EXPECT_FALSE (r.inputClipped);
    }

    juce::AudioDeviceManager manager;
    VirtualLoopbackDevice* device = nullptr;
    std::unique_ptr<IOProcessor> processor;
    std::unique_ptr<DropoutRecorder> recorder;
};
} // namespace

TEST_F (DropoutTest, APeriodThatADropoutReachesIsDiscardedAndTheCaptureGoesOn)
{
    const auto sweeps = sweepsOf (0.5);
    calibrateLatency (sweeps);

    for (const auto& loss : losses)
    {
        SCOPED_TRACE (loss.label);
        recorder->captures.clear();
        recorder->discards.clear();
        recorder->dropoutCounts.clear();

        processor->startCapture (sweeps);
        // Two results before the dropout make sure the lost buffer lands after clean periods, so
        // the first discarded period is at least the third.
        ASSERT_TRUE (waitFor ([&] { return recorder->captures.size() >= 2; }));
        device->simulateDropout (512, loss.counted);
        ASSERT_TRUE (waitFor ([&] { return ! recorder->discards.empty(); })) << "no period was discarded";
        const auto resultsAtDiscard = recorder->captures.size();
        // Three further results show that the capture goes on after a discard instead of ending.
        ASSERT_TRUE (waitFor ([&] { return recorder->captures.size() >= resultsAtDiscard + 3; }));
        processor->stop();

        EXPECT_TRUE (recorder->errors.isEmpty()) << recorder->errors.joinIntoString ("\n");
        // Both counts are expected again in the second pass, so they start over with each
        // startCapture.
        EXPECT_EQ (processor->getDropoutCount(), 1);
        EXPECT_EQ (recorder->dropoutCounts, std::vector<int> { 1 });

        // One lost buffer and the round trip after it fit in one period, or reach into the
        // next: one period discarded, or two in a row.
        ASSERT_GE (recorder->discards.size(), 1u);
        ASSERT_LE (recorder->discards.size(), 2u);
        EXPECT_GE (recorder->discards[0].first, 3) << "two clean periods came first";
        EXPECT_EQ (recorder->discards[0].second, 1);
        if (recorder->discards.size() == 2)
        {
            EXPECT_EQ (recorder->discards[1].first, recorder->discards[0].first + 1);
            EXPECT_EQ (recorder->discards[1].second, 2);
        }
        // The processor's own tally of discarded periods must agree with the notifications.
        EXPECT_EQ (processor->getDiscardedPeriodCount(), (int) recorder->discards.size());

        for (size_t i = 0; i < recorder->captures.size(); ++i)
        {
            SCOPED_TRACE ("result " + std::to_string (i + 1));
            expectClean (*recorder->captures[i], sweeps.parameters);
        }
    }
}

TEST_F (DropoutTest, AnAverageIsMadeOfCleanPeriodsOnly)
{
    const auto sweeps = sweepsOf (0.5);
    calibrateLatency (sweeps);
    // With four periods averaged per result, a spoilt period that slipped into an average would
    // show in expectClean.
    processor->getEngine().setPeriodsPerResult (4);

    processor->startCapture (sweeps);
    // Lost inside the first average, then again later, once counted and once not.
    for (int dropout = 1; dropout <= 2; ++dropout)
    {
        // A fresh probe each time, so the second dropout waits for signal that arrives after the
        // first one was handled.
        testutils::InputSignalProbe probe (manager);
        ASSERT_TRUE (probe.waitForSignal (2 * sweeps.sweep.getNumSamples()));
        // 1024 lost samples, reported as an xrun the first time and shown by the clock alone the
        // second.
        device->simulateDropout (1024, dropout == 1);
        ASSERT_TRUE (waitFor ([&] { return (int) recorder->discards.size() >= dropout; }));
    }
    // Three averages need at least twelve clean periods plus the discarded ones, hence the longer
    // 60 s bound.
    ASSERT_TRUE (waitFor ([&] { return recorder->captures.size() >= 3; }, 60000));
    processor->stop();

    EXPECT_TRUE (recorder->errors.isEmpty()) << recorder->errors.joinIntoString ("\n");
    EXPECT_EQ (processor->getDropoutCount(), 2);
    for (size_t i = 0; i < recorder->captures.size(); ++i)
    {
        SCOPED_TRACE ("average " + std::to_string (i + 1));
        expectClean (*recorder->captures[i], sweeps.parameters);
    }
}

// Four runs in all: each loss mode against each calibration kind, each expected to fail without
// touching the stored latency.
TEST_F (DropoutTest, ACalibrationWhoseRecordingADropoutReachesFailsWithItsMessage)
{
    // Long enough to lose a buffer well inside the recording.
    const auto sweeps = sweepsOf (2.0);
    calibrateLatency (sweeps);
    const auto latency = processor->getLatencySamples();

    for (const auto& loss : losses)
        for (const auto latencyRun : { true, false })
        {
            SCOPED_TRACE (juce::String (latencyRun ? "latency" : "amplitude") + " calibration, "
                          + juce::String (loss.label));
            recorder->errors.clear();
            recorder->latencies.clear();
            recorder->calibrations.clear();

            testutils::InputSignalProbe probe (manager);
            if (latencyRun)
                processor->startLatencyCalibration (sweeps);
            else
                processor->startAmplitudeCalibration (sweeps);
            // The dropout comes only after the sweep returns on the input, so it falls inside the
            // recording rather than before it.
            ASSERT_TRUE (probe.waitForSignal (4800)) << "the sweep never came back";
            device->simulateDropout (512, loss.counted);
            ASSERT_TRUE (waitFor ([&] { return ! recorder->errors.isEmpty(); }));
            // Leaves time for a late second error or a result, which the checks below would catch.
            testutils::pumpMessages (200);

            EXPECT_EQ (recorder->errors,
                       juce::StringArray { latencyRun ? IOProcessor::latencyCalibrationDropoutMessage
                                                      : IOProcessor::amplitudeCalibrationDropoutMessage });
            EXPECT_TRUE (recorder->latencies.empty());
            EXPECT_TRUE (recorder->calibrations.empty());
            // A failed calibration leaves the processor idle and the engine uncalibrated.
            EXPECT_FALSE (processor->isLatencyCalibrating() || processor->isAmplitudeCalibrating());
            EXPECT_FALSE (processor->getEngine().isAmplitudeCalibrated());
            EXPECT_EQ (processor->getLatencySamples(), latency) << "the stored latency stays";
        }

    // Without a dropout the same calibrations succeed.
    recorder->errors.clear();
    // The same 2 s sweeps calibrate once no buffer is lost, so the failures above came from the
    // dropouts and left nothing behind that blocks a later run.
    processor->startAmplitudeCalibration (sweeps);
    ASSERT_TRUE (waitFor ([&] { return ! recorder->calibrations.empty() || ! recorder->errors.isEmpty(); }));
    EXPECT_TRUE (recorder->errors.isEmpty()) << recorder->errors.joinIntoString ("\n");
    EXPECT_TRUE (processor->getEngine().isAmplitudeCalibrated());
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
    // allocations sums what the disarming probe collects; blocks counts the bracketed callbacks.
    std::atomic<long> allocations { 0 }, blocks { 0 };
};

class Probe final : public juce::AudioIODeviceCallback
{
public:
    Probe (AllocationWindow& w, bool arms)
        : window (w)
        , arming (arms)
    {
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // Writes silence so the probes add nothing to what the device plays.
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
        // The arming probe only starts counting on the device thread; the disarming one ends
        // counting there and adds up what ran between them.
        if (arming)
        {
            testutils::allocations::armOnThisThread();
            return;
        }
        window.allocations += testutils::allocations::disarmOnThisThread();
        ++window.blocks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    AllocationWindow& window;
    const bool arming;
};
} // namespace

TEST_F (DropoutTest, DiscardingAPeriodAllocatesNothingOnTheAudioThread)
{
    const auto sweeps = sweepsOf (0.5);
    calibrateLatency (sweeps);

    AllocationWindow window;
    Probe arm (window, true), disarm (window, false);
    manager.addAudioCallback (&arm);
    manager.addAudioCallback (&disarm);

    // The window sees an allocating callback in the processor's place.
    {
        // A check of the window: an allocating callback in the processor's slot must be seen in
        // nearly every block, or the probes do not bracket that slot.
        testutils::AllocatingCallback allocating;
        manager.addAudioCallback (&allocating);
        const auto ran = waitFor ([&] { return window.blocks.load() > 5; });
        manager.removeAudioCallback (&allocating);
        ASSERT_TRUE (ran);
        ASSERT_GE (window.allocations.load(), window.blocks.load() - 2) << "the probes do not bracket the callback";
        // Zeroed so that only blocks with the processor in the slot are counted.
        window.allocations = window.blocks = 0;
    }

    // Added last, the processor takes the slot the manager calls between arm and disarm.
    processor->startCapture (sweeps); // registered after the probes

    ASSERT_TRUE (waitFor ([&] { return recorder->captures.size() >= 1; }));
    // One dropout per loss mode, each awaited until a new period has been discarded.
    for (const auto& loss : losses)
    {
        const auto before = recorder->discards.size();
        device->simulateDropout (512, loss.counted);
        ASSERT_TRUE (waitFor ([&] { return recorder->discards.size() > before; }));
    }
    ASSERT_TRUE (waitFor ([&] { return recorder->captures.size() >= 4; }));
    processor->stop();
    manager.removeAudioCallback (&disarm);
    manager.removeAudioCallback (&arm);

    // More than 100 measured blocks, taking in both discards, with not one allocation among them.
    EXPECT_GT (window.blocks.load(), 100);
    EXPECT_EQ (window.allocations.load(), 0);
}
