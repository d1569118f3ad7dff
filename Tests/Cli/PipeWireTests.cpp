// A PipeWire server of the tests' own (PipeWireServer: a null sink whose monitor a loop-back
// module plays into a source) measured through PipeWire's ALSA plugin in this process, and
// through its ALSA plugin and its JACK library by kalvor as the user runs it.

#include "AudioDeviceSelection.h"
#include "AudioTestUtils.h"
#include "BackgroundKalvor.h"
#include "CliTestUtils.h"
#include "JackServer.h"
#include "KalvorWithEnvironment.h"
#include "PipeWireServer.h"
#include "PrivateAlsaConfiguration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

namespace
{
/** Sets environment variables of this process for its life, then puts back what was there. */
class ScopedEnvironment
{
public:
    void set (const char* name, const juce::String& value)
    {
        remember (name);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    void unset (const char* name)
    {
        remember (name);
        ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            if (it->second.has_value())
                ::setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv (it->first.c_str());
    }

private:
    void remember (const char* name)
    {
        const auto* old = ::getenv (name);
        saved.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

class PipeWireTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE (server.start (error)) << "The PipeWire paths cannot be tested without a PipeWire server.\n"
                                           << error;
    }

    /** kalvor with this server's environment: through PipeWire's ALSA plugin as the default
        ALSA device, or through its JACK library with a period of jackPeriod samples.
    */
    testutils::CommandResult kalvor (const juce::StringArray& args, int jackPeriod = 0) const
    {
        juce::StringArray command { "env", "-u", "JACK_DEFAULT_SERVER" };
        command.addArray (server.clientEnvironment());
        command.addArray (alsa.environment());
        if (jackPeriod > 0)
            command.addArray (testutils::PipeWireServer::jackCommand (jackPeriod, 48000));
        command.add (KALVOR_PATH);
        command.addArray (args);
        return testutils::runCommand (command, {}, 120000);
    }

    testutils::PipeWireServer server;
    const testutils::PrivateAlsaConfiguration alsa { testutils::PrivateAlsaConfiguration::pipeWireDefault };
};

int numberAfter (const juce::String& text, const juce::String& prefix)
{
    return text.fromFirstOccurrenceOf (prefix, false, false).getIntValue();
}

/** What keeps a result from being a loop that gives back what it is given, once both
    calibrations have run (h1 at 0 dB at 1 kHz, nothing in the other orders beyond the
    analysis's own floor, in step with the sweep); empty when it is one. harmonicFloorDb is the
    level every order from h2 to lastOrder stays below.
*/
juce::StringArray loopFaults (const juce::var& result, double harmonicFloorDb = -100.0, int lastOrder = 5)
{
    juce::StringArray faults;
    if ((int) result["hFullPeakIndex"] != (int) result["linearPeakIndex"])
        faults.add ("peak at " + result["hFullPeakIndex"].toString() + " instead of "
                    + result["linearPeakIndex"].toString());
    if (! (std::abs ((double) result["levelsDb"][0]) <= 0.01))
        faults.add ("h1 " + juce::String ((double) result["levelsDb"][0], 4) + " dB");
    for (int k = 2; k <= lastOrder; ++k)
        if (! ((double) result["levelsDb"][k - 1] < harmonicFloorDb))
            faults.add ("h" + juce::String (k) + " " + juce::String ((double) result["levelsDb"][k - 1], 1) + " dB");
    if ((bool) result["clipped"])
        faults.add ("clipped");
    return faults;
}

/** Adds each of a result's faults, named by the result's number. */
void addFaults (juce::StringArray& faults, int resultNumber, const juce::StringArray& found)
{
    for (const auto& f : found)
        faults.add ("result " + juce::String (resultNumber) + ": " + f);
}

// PipeWire's graph now and then loses a cycle on a machine busy with other work, and neither
// its ALSA plugin nor its JACK library tells its clients (no xrun, no late buffer): the loop
// then gives back a shifted or broken sweep. A run that meets such a glitch is measured once
// more; a fault of the program would be met in every run.
constexpr int runsForAGlitch = 3;

// Periods of 512 samples met such glitches in most runs on a host that takes the processors
// away for a few milliseconds now and then; periods of 1024 met none under the same load.
constexpr int periodOnABusyMachine = 1024;

/** Fails the test with the faults of the last run when every run had some; prints the others. */
void expectACleanRun (const std::vector<juce::StringArray>& faultsOfEachRun)
{
    for (size_t i = 0; i < faultsOfEachRun.size(); ++i)
        if (! faultsOfEachRun[i].isEmpty())
            std::cout << "run " << i + 1 << " met a glitch: " << faultsOfEachRun[i].joinIntoString ("; ") << std::endl;
    ASSERT_FALSE (faultsOfEachRun.empty());
    EXPECT_TRUE (faultsOfEachRun.back().isEmpty()) << faultsOfEachRun.back().joinIntoString ("\n");
}

struct LoopFigures
{
    double h1Min = 1.0e9, h1Max = -1.0e9, worstHarmonic = -1.0e9;

    void add (const juce::var& result)
    {
        const auto h1 = (double) result["levelsDb"][0];
        h1Min = std::min (h1Min, h1);
        h1Max = std::max (h1Max, h1);
        for (int k = 2; k <= 5; ++k)
            worstHarmonic = std::max (worstHarmonic, (double) result["levelsDb"][k - 1]);
    }

    [[nodiscard]] juce::String describe() const
    {
        return "h1 " + juce::String (h1Min, 4) + " .. " + juce::String (h1Max, 4) + " dB, h2..h5 at most "
               + juce::String (worstHarmonic, 1) + " dB";
    }
};
} // namespace

TEST_F (PipeWireTest, ThroughAlsaTheLatencyStaysPutWhileTheDeviceIsOpenAndTheLoopIsBitExact)
{
    // In this process, so that five calibrations share one open device. ALSA reads its
    // configuration again for a device manager made after these are set.
    ScopedEnvironment environment;
    environment.set ("XDG_RUNTIME_DIR", server.getRuntimeFolder().getFullPathName());
    environment.set ("XDG_CONFIG_HOME", alsa.environment()[0].fromFirstOccurrenceOf ("=", false, false));
    environment.unset ("PIPEWIRE_RUNTIME_DIR");
    environment.unset ("PIPEWIRE_REMOTE");

    std::vector<juce::StringArray> runs;
    while ((int) runs.size() < runsForAGlitch && (runs.empty() || ! runs.back().isEmpty()))
    {
        juce::StringArray faults;
        juce::AudioDeviceManager manager;
        addVirtualLoopbackDeviceType (manager);
        ASSERT_EQ (openAudioDevice (manager, "ALSA", {}, 48000.0, 2, 2), "");
        auto* device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->getCurrentSampleRate(), 48000.0);
        auto setup = manager.getAudioDeviceSetup();
        setup.bufferSize = periodOnABusyMachine;
        ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), "");
        device = manager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->getCurrentBufferSizeSamples(), periodOnABusyMachine);
        const auto period = device->getCurrentBufferSizeSamples();

        IOProcessor processor (manager);
        testutils::RunRecorder recorder (processor);
        auto p = defaultParameters();
        p.bufferSize = period;
        const auto sweeps = SweepGenerator::generate (p);

        // The plugin's streams start at a phase of the graph's cycle of their own, so the round
        // trip is two periods or more, in whole periods; it stays while the device is open.
        std::vector<int> latencies;
        for (int i = 0; i < 5; ++i)
        {
            processor.startLatencyCalibration (sweeps);
            ASSERT_TRUE (recorder.waitForLatency()) << recorder.errors.joinIntoString ("\n");
            latencies.push_back (recorder.latencies.back());
            if (latencies.back() != latencies.front())
                faults.add ("latency " + juce::String (latencies.back()) + " after "
                            + juce::String (latencies.front()));
        }
        if (latencies.front() < 2 * period || latencies.front() % period != 0)
            faults.add ("latency " + juce::String (latencies.front()) + " with periods of " + juce::String (period));
        processor.setLatencySamples (latencies.front());

        processor.startAmplitudeCalibration (sweeps);
        ASSERT_TRUE (recorder.waitForCalibration()) << recorder.errors.joinIntoString ("\n");
        if (! processor.getEngine().isAmplitudeCalibrated())
        {
            // A glitch in its recording spoils the calibration as it spoils a result.
            faults.add ("amplitude calibration failed: " + recorder.errors.joinIntoString ("; "));
            std::cout << "ALSA through PipeWire: " << faults.joinIntoString ("; ") << std::endl;
            runs.push_back (faults);
            continue;
        }

        processor.startCapture (sweeps);
        const auto ok = recorder.waitForCaptures (20, 60000);
        processor.stop();
        ASSERT_TRUE (ok) << recorder.captures.size() << " results; " << recorder.errors.joinIntoString ("\n");
        EXPECT_EQ (processor.getDropoutCount(), 0);
        EXPECT_EQ (processor.getDiscardedPeriodCount(), 0);

        LoopFigures figures;
        for (size_t i = 0; i < 20; ++i)
        {
            const auto& r = *recorder.captures[i];
            const auto levels = testutils::levelsAt1k (r);
            auto* o = new juce::DynamicObject();
            o->setProperty ("hFullPeakIndex", testutils::peakIndex (r.hFull));
            o->setProperty ("linearPeakIndex", r.linearPeakIndex);
            o->setProperty ("levelsDb",
                            juce::Array<juce::var> { levels[1], levels[2], levels[3], levels[4], levels[5] });
            o->setProperty ("clipped", r.inputClipped);
            const juce::var result (o);
            addFaults (faults, (int) i + 1, loopFaults (result));
            figures.add (result);
        }

        std::cout << "ALSA through PipeWire, " << period << " samples per period: latency " << latencies.front()
                  << " samples in each of 5 calibrations; 20 results: " << figures.describe() << std::endl;
        runs.push_back (faults);
    }
    expectACleanRun (runs);
}

// Short periods lose a buffer now and then in this graph (below 256 samples even on an idle
// machine), and PipeWire's JACK library reports no xrun for it.
TEST_F (PipeWireTest, ThroughJackTheLatencyIsOnePeriodAndTheLoopIsBitExact)
{
    for (const auto period : { periodOnABusyMachine, 2 * periodOnABusyMachine })
    {
        SCOPED_TRACE ("JACK period " + juce::String (period));
        // Each run opens the device afresh; through JACK the round trip is always one period.
        for (int i = 0; i < 5; ++i)
        {
            const auto r =
                kalvor ({ "measure", "--device-type", "JACK", "--latency-calibrate", "--captures", "0" }, period);
            ASSERT_EQ (r.exitCode, 0) << r.err;
            EXPECT_EQ (numberAfter (r.err, "Latency calibration: "), period) << r.err;
        }

        std::vector<juce::StringArray> runs;
        while ((int) runs.size() < runsForAGlitch && (runs.empty() || ! runs.back().isEmpty()))
        {
            const auto r = kalvor ({ "measure", "--device-type", "JACK", "--latency-calibrate", "--amplitude-calibrate",
                                     "--captures", "20" },
                                   period);
            ASSERT_EQ (r.exitCode, 0) << r.err;
            juce::StringArray faults;
            if (r.err.contains ("warning"))
                faults.add (r.err);
            const auto lines = clitest::jsonLines (r.out);
            ASSERT_EQ (lines.size(), 20);
            LoopFigures figures;
            for (int i = 0; i < lines.size(); ++i)
            {
                addFaults (faults, i + 1, loopFaults (lines.getReference (i)));
                figures.add (lines.getReference (i));
            }
            std::cout << "JACK through PipeWire, period " << period << ": latency " << period
                      << " samples in 5 runs; amplitude calibration "
                      << r.err.fromFirstOccurrenceOf ("Amplitude calibration: ", false, false)
                             .upToFirstOccurrenceOf ("\n", false, false)
                      << "; 20 results: " << figures.describe() << std::endl;
            runs.push_back (faults);
        }
        expectACleanRun (runs);
    }
}

TEST_F (PipeWireTest, KalvorTakesPipeWireAsTheAlsaDefaultDevice)
{
    const auto r = kalvor ({ "measure", "--sample-rate", "48000", "--latency-calibrate", "--captures", "1" });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.contains ("Device: ALSA / PipeWire default, 48000 Hz")) << r.err;
    EXPECT_FALSE (r.err.contains ("could not be opened")) << r.err;

    const auto period = numberAfter (r.err, "48000 Hz, ");
    const auto latency = numberAfter (r.err, "Latency calibration: ");
    EXPECT_GE (latency, 2 * period) << r.err;
    EXPECT_EQ (latency % period, 0) << r.err;
    ASSERT_EQ (clitest::jsonLines (r.out).size(), 1);
}

// A PipeWire server that stalls as a whole reports no xrun to its JACK clients: the periods
// its stalls reach are found by the wall clock, discarded and replaced.
TEST_F (PipeWireTest, ThroughJackAStalledServersPeriodsAreDiscardedAndReplaced)
{
    juce::StringArray prefix { "env", "-u", "JACK_DEFAULT_SERVER" };
    prefix.addArray (server.clientEnvironment());
    prefix.addArray (testutils::PipeWireServer::jackCommand (periodOnABusyMachine, 48000));
    constexpr int captures = 12;

    std::vector<juce::StringArray> runs;
    while ((int) runs.size() < runsForAGlitch && (runs.empty() || ! runs.back().isEmpty()))
    {
        testutils::BackgroundKalvor kalvor (
            { "measure", "--device-type", "JACK", "--latency-calibrate", "--captures", juce::String (captures) },
            prefix);
        ASSERT_TRUE (kalvor.started);

        for (int stop = 0; stop < 3; ++stop)
        {
            const auto target = kalvor.resultLines() + 2;
            ASSERT_TRUE (testutils::waitUntil ([&] { return kalvor.resultLines() >= target; }, 30000)) << kalvor.err();
            ASSERT_EQ (::kill (server.getPipeWirePid(), SIGSTOP), 0);
            juce::Thread::sleep (300); // the stall itself, not a wait for something
            ASSERT_EQ (::kill (server.getPipeWirePid(), SIGCONT), 0);
        }

        const auto exitCode = kalvor.waitForExit (120000);
        const auto err = kalvor.err();
        EXPECT_EQ (exitCode, 0) << err;
        int discarded = 0;
        for (const auto& line : juce::StringArray::fromLines (err))
            discarded += line.startsWith ("kalvor: warning: sweep period ") ? 1 : 0;
        EXPECT_GE (discarded, 3) << err;

        const auto lines = clitest::jsonLines (kalvor.out());
        ASSERT_EQ (lines.size(), captures);
        juce::StringArray faults;
        int clean = 0;
        for (int i = 0; i < lines.size(); ++i)
        {
            const auto found = loopFaults (lines.getReference (i), -90.0, 6);
            clean += found.isEmpty() ? 1 : 0;
            addFaults (faults, i + 1, found);
        }
        std::cout << "JACK through PipeWire, three stalls of 0.3 s: " << discarded << " periods discarded, " << clean
                  << " clean results" << std::endl;
        runs.push_back (faults);
    }
    expectACleanRun (runs);
}

// The device choice with PipeWire as ALSA's default: taken when its server runs, even beside
// a JACK server.
TEST_F (PipeWireTest, ARunningPipeWireIsTheDefaultDeviceBesideAJackServer)
{
    testutils::JackServer jack (48000.0);
    juce::String error;
    ASSERT_TRUE (jack.start (error)) << error;

    juce::StringArray environment (server.clientEnvironment());
    environment.addArray (alsa.environment());
    environment.addArray ({ "JACK_DEFAULT_SERVER=" + jack.getName(), "JACK_NO_START_SERVER=1" });
    const auto r = clitest::kalvorWith (environment, { "measure", "--captures", "1" });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.contains ("Device: ALSA / PipeWire default, ")) << r.err;
    EXPECT_FALSE (r.err.contains ("could not be opened")) << r.err;
}
