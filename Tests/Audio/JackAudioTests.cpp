// The whole audio path through a real audio server: jackd with the dummy driver, a JACK
// client playing the chain under test, JUCE's JACK device type opened through
// juce::AudioDeviceManager, the processor and the engine.

#include "AudioDeviceSelection.h"
#include "AudioTestUtils.h"
#include "JackChainClient.h"
#include "JackServer.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <array>

#if defined(__has_feature)
    #if __has_feature(thread_sanitizer)
// Three kinds of report here are not about this program: JACK hands port buffers from one
// client to the next with its own futexes in shared memory, which ThreadSanitizer cannot see;
// JUCE 7's JACK device rewrites its active-channel masks on the message thread while its
// process callback reads them; and when the server dies, that device drops its client without
// closing it, leaving libjack's thread unjoined. Each rule names a frame only those reports hold.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:testutils::JackChainClient::process\n"
           "race:juce::JackAudioIODevice::updateActivePorts\n"
           "thread:juce::JackAudioIODeviceType::createDevice\n";
}
    #endif
#endif

using testutils::JackChainClient;
using testutils::RunRecorder;

namespace
{
constexpr double serverRate = 48000.0;
constexpr int serverPeriod = testutils::JackServer::defaultPeriod;

class JackAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE (server.start (error)) << "The audio path cannot be tested without JACK.\n" << error;

        chain = std::make_unique<JackChainClient> ("orv-chain", chainInputPorts);
        ASSERT_TRUE (chain->isOpen()) << "the chain client could not join the JACK server " << server.getName();

        addVirtualLoopbackDeviceType (manager);
        error = openAudioDevice (manager, "JACK", chain->getName(), 0.0, 2, 2);
        ASSERT_TRUE (error.isEmpty()) << error;
        device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->getTypeName(), "JACK");
        ASSERT_FALSE (device->getActiveInputChannels().isZero());
        ASSERT_FALSE (device->getActiveOutputChannels().isZero());
        testutils::pumpMessages (200); // port connection notices

        processor = std::make_unique<IOProcessor> (manager);
        recorder = std::make_unique<RunRecorder> (*processor);

        auto p = defaultParameters();
        p.sampleRate = device->getCurrentSampleRate();
        p.bufferSize = device->getCurrentBufferSizeSamples();
        sweeps = SweepGenerator::generate (p);
    }

    void TearDown() override
    {
        recorder.reset();
        processor.reset();
        manager.closeAudioDevice();
        chain.reset();
        server.stop();
    }

    /** The round trip through the chain client. A loop through two clients costs one JACK
        period: JACK breaks the cycle by running one of them a cycle late. JACK reports no
        other delay for client-to-client links, but whatever it reports for the device's
        ports counts too.
    */
    int expectedLatency (int chainDelay) const
    {
        return chainDelay + chain->getBufferSize() + device->getOutputLatencyInSamples()
               + device->getInputLatencyInSamples();
    }

    int periodMs() const { return (int) (1000.0 * sweeps.sweep.getNumSamples() / sweeps.parameters.sampleRate) + 1; }

    int calibrateLatency()
    {
        EXPECT_TRUE (runCalibration (true, sweeps)) << recorder->errors.joinIntoString ("\n");
        return recorder->latencies.empty() ? 0 : recorder->latencies.back();
    }

    /** Runs a latency or amplitude calibration until it completes. The server reports an
        xrun now and then (often under ThreadSanitizer, whose clients are slow), and a
        calibration that meets one fails with its dropout message; it is run again, as a user
        would, at most five times.
    */
    bool runCalibration (bool latency, const SweepGenerator::GeneratedSweeps& pair, int timeoutMs = 20000)
    {
        const juce::StringArray dropout { latency ? IOProcessor::latencyCalibrationDropoutMessage
                                                  : IOProcessor::amplitudeCalibrationDropoutMessage };
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            if (latency)
                processor->startLatencyCalibration (pair);
            else
                processor->startAmplitudeCalibration (pair);
            if (latency ? recorder->waitForLatency (timeoutMs) : recorder->waitForCalibration (timeoutMs))
                return true;
            if (recorder->errors != dropout)
                return false;
            recorder->errors.clear();
        }
        return false;
    }

    juce::String diagnostics() const
    {
        return "xruns seen by the chain client: " + juce::String (chain->getXRuns())
               + ", errors: " + recorder->errors.joinIntoString ("; ");
    }

    testutils::JackServer server { serverRate, serverPeriod };
    int chainInputPorts = 1; // the device gets as many outputs
    std::unique_ptr<JackChainClient> chain;
    juce::AudioDeviceManager manager;
    juce::AudioIODevice* device = nullptr;
    std::unique_ptr<IOProcessor> processor;
    std::unique_ptr<RunRecorder> recorder;
    SweepGenerator::GeneratedSweeps sweeps;
};
/** The chain client with two input ports, so that the device opens two outputs. */
class JackTwoOutputTest : public JackAudioTest
{
protected:
    JackTwoOutputTest() { chainInputPorts = 2; }
};
} // namespace

TEST_F (JackAudioTest, LatencyCalibrationFindsTheDelayOfTheChain)
{
    for (const int delay : { 0, 1, 100, 1000 })
    {
        SCOPED_TRACE ("chain delay " + std::to_string (delay));
        chain->setDelay (delay);
        EXPECT_EQ (calibrateLatency(), expectedLatency (delay)) << diagnostics();
        EXPECT_FALSE (processor->isLatencyCalibrating());
    }
}

TEST_F (JackAudioTest, ContinuousCaptureDeliversOneResultPerPeriodWithTheTheoreticalDistortion)
{
    constexpr double a2 = 0.05, a3 = 0.03;
    constexpr size_t periods = 32;
    chain->setPolynomial (a2, a3);
    chain->setDelay (100);

    const auto latency = calibrateLatency();
    processor->setLatencySamples (latency);
    processor->startCapture (sweeps);
    ASSERT_TRUE (processor->isCapturing()) << recorder->errors.joinIntoString ("\n");

    const auto ok = recorder->waitForCaptures (periods, (int) periods * periodMs() * 2 + 20000);
    processor->stop();
    ASSERT_TRUE (ok) << recorder->captures.size() << " results. " << diagnostics();
    testutils::pumpMessages (2 * periodMs());
    EXPECT_TRUE (recorder->errors.isEmpty()) << diagnostics();

    const auto A = testutils::sweepPeak (sweeps.parameters);
    std::array<testutils::LargestError, 4> worst;
    for (size_t i = 0; i < recorder->captures.size(); ++i)
    {
        SCOPED_TRACE ("period " + std::to_string (i + 1));
        const auto& r = *recorder->captures[i];
        EXPECT_EQ (testutils::peakIndex (r.hFull), r.linearPeakIndex) << "blocks out of step with the sweep";

        const auto levels = testutils::levelsAt1k (r);
        for (int k = 1; k <= 3; ++k)
        {
            const auto theory = testutils::theoreticalLevelDb (k, A, a2, a3);
            EXPECT_NEAR (levels[(size_t) k], theory, 0.05) << "h" << k;
            worst[(size_t) k].add (levels[(size_t) k], theory);
        }
    }

    std::cout << recorder->captures.size() << " periods, latency " << latency << " samples; theory h1 "
              << testutils::theoreticalLevelDb (1, A, a2, a3) << ", h2 " << testutils::theoreticalLevelDb (2, A, a2, a3)
              << ", h3 " << testutils::theoreticalLevelDb (3, A, a2, a3) << " dB; largest deviations " << worst[1].get()
              << ", " << worst[2].get() << ", " << worst[3].get() << " dB; xruns " << chain->getXRuns() << std::endl;
}

TEST_F (JackAudioTest, AmplitudeCalibrationCompensatesTheGainOfTheChain)
{
    chain->setPolynomial (0.02, 0.01);
    chain->setDelay (50);
    processor->setLatencySamples (calibrateLatency());

    const auto calibrate = [&] (double chainGain)
    {
        chain->setGain (chainGain);
        EXPECT_TRUE (runCalibration (false, sweeps)) << diagnostics();
        EXPECT_TRUE (processor->getEngine().isAmplitudeCalibrated());
        return (double) processor->getEngine().getCalibrationGain();
    };

    const auto unityGain = calibrate (1.0);
    const auto halfGain = calibrate (0.5); // a -6.02 dB chain
    EXPECT_NEAR (juce::Decibels::gainToDecibels (halfGain / unityGain), 20.0 * std::log10 (2.0), 0.05);

    processor->startCapture (sweeps);
    ASSERT_TRUE (recorder->waitForCaptures (1, 20000)) << diagnostics();
    processor->stop();
    const auto& capture = *recorder->captures.front();
    EXPECT_NEAR (testutils::h1LevelAt (capture, 1000.0), 0.0, 0.05) << "the calibrated chain reads 0 dB";
    for (const auto f : { 200.0, 1000.0, 3000.0, 10000.0 }) // the 0.5 s sweep's h1 window resolves from 200 Hz
        EXPECT_NEAR (testutils::h1LevelAt (capture, f), 0.0, 0.1) << f << " Hz";
}

TEST_F (JackAudioTest, StoppingTheServerDuringACaptureReportsTheDeviceStopped)
{
    processor->startCapture (sweeps);
    ASSERT_TRUE (recorder->waitForCaptures (2, 20000)) << diagnostics();

    server.stop();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder->errors.isEmpty(); }, 20000));
    testutils::pumpMessages (500);

    EXPECT_EQ (recorder->errors, juce::StringArray { IOProcessor::deviceStoppedMessage });
    EXPECT_FALSE (processor->isCapturing());
    EXPECT_FALSE (processor->isLatencyCalibrating());
    EXPECT_FALSE (processor->isAmplitudeCalibrating());

    processor->stop(); // what the panel does on the message; harmless twice
    processor->stop();
    EXPECT_EQ (recorder->errors.size(), 1);
}

TEST_F (JackAudioTest, StoredLatencyIsDroppedOnceAtTheStartOfCapturesAndAmplitudeCalibrations)
{
    chain->setDelay (300);
    const auto latency = calibrateLatency();
    ASSERT_EQ (latency, expectedLatency (300));

    // Not dropped by latency calibrations: a second one still sees the whole delay.
    processor->setLatencySamples (latency);
    EXPECT_EQ (calibrateLatency(), latency);

    // Dropped once per capture: every block stays aligned with the sweep period after it.
    processor->startCapture (sweeps);
    ASSERT_TRUE (recorder->waitForCaptures (4, 30000)) << diagnostics();
    processor->stop();
    for (const auto& r : recorder->captures)
        EXPECT_EQ (testutils::peakIndex (r->hFull), r->linearPeakIndex);

    ASSERT_TRUE (runCalibration (false, sweeps)) << diagnostics();
    EXPECT_EQ (testutils::peakIndex (recorder->calibrations.back()->hFull),
               recorder->calibrations.back()->linearPeakIndex);

    // With nothing stored, the delay stays in the recording.
    processor->setLatencySamples (0);
    recorder->captures.clear();
    processor->startCapture (sweeps);
    ASSERT_TRUE (recorder->waitForCaptures (2, 20000)) << diagnostics();
    processor->stop();
    for (const auto& r : recorder->captures)
        EXPECT_EQ (testutils::peakIndex (r->hFull), r->linearPeakIndex + latency);
}

TEST_F (JackAudioTest, ADeviceRestartDuringAnAmplitudeCalibrationKeepsItInStepWithTheSweep)
{
    chain->setDelay (300);
    processor->setLatencySamples (calibrateLatency());

    auto p = sweeps.parameters;
    p.sweepTimeSec = 2.0; // long enough for the restart to land inside the recording
    const auto longSweeps = SweepGenerator::generate (p);

    // As in runCalibration, a calibration whose recording met one of the server's xruns fails
    // with its dropout message and is run again, at most five times.
    const juce::StringArray dropout { IOProcessor::amplitudeCalibrationDropoutMessage };
    bool calibrated = false;
    for (int attempt = 0; attempt < 5 && ! calibrated; ++attempt)
    {
        recorder->errors.clear();
        // Restarted once the sweep comes back on the input: the recording has got past the
        // dropped latency and into the sweep.
        testutils::InputSignalProbe probe (manager);
        processor->startAmplitudeCalibration (longSweeps);
        ASSERT_TRUE (probe.waitForSignal (2400)) << "the sweep never came back on the input. " << diagnostics();
        ASSERT_TRUE (processor->isAmplitudeCalibrating()) << "the recording was full before the restart";
        manager.closeAudioDevice();
        manager.restartLastAudioDevice(); // reconnects to the chain client
        device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);

        // The sweep starts over and the latency is dropped again.
        calibrated = recorder->waitForCalibration (30000);
        ASSERT_TRUE (calibrated || recorder->errors == dropout) << diagnostics();
    }
    ASSERT_TRUE (calibrated) << diagnostics();
    const auto& r = *recorder->calibrations.back();
    EXPECT_EQ (testutils::peakIndex (r.hFull), r.linearPeakIndex);
    EXPECT_TRUE (processor->getEngine().isAmplitudeCalibrated());
}

TEST_F (JackAudioTest, LosingTheInputDuringACalibrationEndsItWithAMessage)
{
    auto p = sweeps.parameters;
    p.sweepTimeSec = 2.0;
    const auto longSweeps = SweepGenerator::generate (p);

    // Cut once the sweep comes back on the input, so the calibration has really begun to record.
    testutils::InputSignalProbe probe (manager);
    processor->startAmplitudeCalibration (longSweeps);
    ASSERT_TRUE (processor->isAmplitudeCalibrating());
    ASSERT_TRUE (probe.waitForSignal (2400)) << "the sweep never came back on the input. " << diagnostics();
    ASSERT_TRUE (processor->isAmplitudeCalibrating()) << "the recording was full before the input was cut";
    chain->disconnectOutput(); // JUCE restarts the device without the input

    const auto bound = IOProcessor::calibrationTimeoutMs (longSweeps.sweep.getNumSamples(), p.sampleRate);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder->errors.isEmpty(); }, bound + 10000));
    EXPECT_EQ (recorder->errors, juce::StringArray { IOProcessor::noInputArrivedMessage });
    EXPECT_FALSE (processor->isAmplitudeCalibrating());
    EXPECT_TRUE (recorder->calibrations.empty());

    // With no input left, a new start is refused at once.
    recorder->errors.clear();
    processor->startAmplitudeCalibration (longSweeps);
    EXPECT_EQ (recorder->errors, juce::StringArray { IOProcessor::noInputChannelMessage });
    EXPECT_FALSE (processor->isAmplitudeCalibrating());
}

TEST_F (JackAudioTest, TheDefaultDeviceIsARealOneWhenOneCanBeOpened)
{
    manager.closeAudioDevice();

    juce::AudioDeviceManager other;
    addVirtualLoopbackDeviceType (other);
    EXPECT_EQ (other.getAvailableDeviceTypes().getLast()->getTypeName(), VirtualLoopbackDeviceType::typeName);

    EXPECT_EQ (openDefaultAudioDevice (other, 2, 2), "");
    ASSERT_NE (other.getCurrentAudioDevice(), nullptr);
    EXPECT_NE (other.getCurrentAudioDevice()->getTypeName(), VirtualLoopbackDeviceType::typeName);
}

// The sweep plays on every output: a chain that hears only the second one measures as well.
TEST_F (JackTwoOutputTest, TheSecondOutputPlaysTheSweepToo)
{
    ASSERT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    constexpr double a2 = 0.05, a3 = 0.03;
    chain->setLoopedInput (1);
    chain->setPolynomial (a2, a3);
    chain->setDelay (100);

    const auto latency = calibrateLatency();
    EXPECT_EQ (latency, expectedLatency (100)) << diagnostics();
    processor->setLatencySamples (latency);
    processor->startCapture (sweeps);
    const auto ok = recorder->waitForCaptures (3, 6 * periodMs() + 20000);
    processor->stop();
    ASSERT_TRUE (ok) << recorder->captures.size() << " results. " << diagnostics();

    const auto A = testutils::sweepPeak (sweeps.parameters);
    for (const auto& r : recorder->captures)
    {
        EXPECT_EQ (testutils::peakIndex (r->hFull), r->linearPeakIndex);
        const auto levels = testutils::levelsAt1k (*r);
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR (levels[(size_t) k], testutils::theoreticalLevelDb (k, A, a2, a3), 0.05) << "h" << k;
    }
}
