// Clipped recordings: a sample at or above 0.999 of full scale marks the result, an average
// holding such a period, and refuses an amplitude calibration; a latency calibration still
// finds the delay and says that it clipped.

#include "ConvolutionEngine.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>

namespace
{
using Sweeps = SweepGenerator::GeneratedSweeps;

TEST (ClippingLevel, ASampleAtOrAbove0999OfFullScaleClips)
{
    struct Row
    {
        float peak;
        bool clipped;
    };
    const Row rows[] = { { 0.5f, false },     { 0.9989f, false }, { 0.999f, true }, { 1.0f, true },
                         { -0.9989f, false }, { -0.999f, true },  { -1.0f, true },  { 0.0f, false } };

    for (const auto& row : rows)
        for (const auto position : { 0, 517, 999 })
        {
            SCOPED_TRACE (juce::String (row.peak) + " at " + juce::String (position));
            std::vector<float> samples (1000, 0.25f);
            samples[(size_t) position] = row.peak;
            EXPECT_EQ (DeconvolutionResult::reachesClipping (samples.data(), (int) samples.size()), row.clipped);
        }

    EXPECT_FALSE (DeconvolutionResult::reachesClipping (nullptr, 0));
}

struct Collected final : public ConvolutionEngine::Listener
{
    void convolutionResultReady (std::shared_ptr<const DeconvolutionResult> r) override { results.push_back (r); }
    void latencyCalibrationReady (int latency) override { latencies.push_back (latency); }
    void averageProgress (int periodsAveraged, int) override { progress.push_back (periodsAveraged); }

    std::vector<std::shared_ptr<const DeconvolutionResult>> results;
    std::vector<int> latencies;
    std::vector<int> progress;
};

class ClippingEngineTest : public ::testing::Test
{
protected:
    ClippingEngineTest()
    {
        engine.addListener (&collected);
        engine.setGeneratedSweeps (sweeps);
    }

    ~ClippingEngineTest() override
    {
        engine.setConvolutionRequested (false);
        engine.removeListener (&collected);
    }

    /** The sweep through a chain of gain g (dB) and delay d whose converter stops at full
        scale, followed by extra samples of silence. Its peak is A·g: the sweep's level plus
        the gain.
    */
    juce::AudioBuffer<float>& recording (double gainDb, int delay = 0, int extra = 0)
    {
        const auto g = (float) std::pow (10.0, gainDb / 20.0);
        const auto n = sweeps.sweep.getNumSamples();
        auto& b = buffers.emplace_back (1, n + delay + extra);
        b.clear();
        for (int i = 0; i < n; ++i)
            b.setSample (0, i + delay, juce::jlimit (-1.0f, 1.0f, g * sweeps.sweep.getSample (0, i)));
        return b;
    }

    /** Hands one recording to the engine and waits until the worker has copied it. */
    void post (juce::AudioBuffer<float>& b)
    {
        ASSERT_EQ (slot.exchange (&b), nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return slot.load() == nullptr; }, 20000));
    }

    bool waitForResults (size_t n)
    {
        return runMessageLoopUntil ([&] { return collected.results.size() >= n; }, 20000);
    }

    const Sweeps sweeps = SweepGenerator::generate (defaultParameters()); // -3 dBFS
    std::list<juce::AudioBuffer<float>> buffers;
    std::atomic<juce::AudioBuffer<float>*> slot { nullptr };
    Collected collected;
    ConvolutionEngine engine { slot };
};
} // namespace

// The default sweep peaks at -3 dBFS: a gain of 2.99 dB leaves it at -0.01 dBFS (0.99885),
// below 0.999; 3 dB brings it to full scale.
TEST_F (ClippingEngineTest, AMeasurementIsMarkedWhenItsRecordingReachesTheClippingLevel)
{
    struct Row
    {
        double gainDb;
        bool clipped;
    };
    const Row rows[] = { { -20.0, false }, { 0.0, false }, { 2.99, false }, { 3.0, true }, { 6.02, true } };

    engine.setConvolutionRequested (true);
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("gain " + juce::String (row.gainDb) + " dB");
        const auto before = collected.results.size();
        post (recording (row.gainDb));
        ASSERT_TRUE (waitForResults (before + 1));
        EXPECT_EQ (collected.results.back()->inputClipped, row.clipped);
    }
}

TEST_F (ClippingEngineTest, AnAverageIsClippedWhenOneOfItsPeriodsIs)
{
    engine.setPeriodsPerResult (3);
    engine.setConvolutionRequested (true);

    for (const auto gain : { 0.0, 6.0, 0.0 })
        post (recording (gain));
    ASSERT_TRUE (waitForResults (1));
    EXPECT_TRUE (collected.results[0]->inputClipped);

    for (const auto gain : { 0.0, 0.0, 0.0 })
        post (recording (gain));
    ASSERT_TRUE (waitForResults (2));
    EXPECT_FALSE (collected.results[1]->inputClipped) << "the next average starts clean";

    // A clipped period of an average that was dropped does not mark the next one, whether the
    // worker analysed it before the restart or only after it (it was recorded before).
    for (const auto analysedAfterRestart : { false, true })
    {
        SCOPED_TRACE (analysedAfterRestart ? "analysed after the restart" : "analysed before the restart");
        const auto before = collected.results.size();
        if (analysedAfterRestart)
            engine.setCaptureTakenHookForTesting ([this] { engine.setPeriodsPerResult (3); });
        const auto progressBefore = collected.progress.size();
        post (recording (6.0));
        engine.setCaptureTakenHookForTesting (nullptr);
        if (! analysedAfterRestart)
        {
            ASSERT_TRUE (runMessageLoopUntil ([&] { return collected.progress.size() > progressBefore; }, 20000));
            EXPECT_EQ (collected.progress.back(), 1);
            engine.setPeriodsPerResult (3);
        }
        for (const auto gain : { 0.0, 0.0, 0.0 })
            post (recording (gain));
        ASSERT_TRUE (waitForResults (before + 1));
        EXPECT_FALSE (collected.results.back()->inputClipped);
    }
}

TEST_F (ClippingEngineTest, AnAmplitudeCalibrationOfAClippedRecordingIsRefused)
{
    engine.setAmplitudeCalibrationRequested (true);
    post (recording (-6.0));
    ASSERT_TRUE (waitForResults (1));
    ASSERT_TRUE (engine.isAmplitudeCalibrated());
    EXPECT_NEAR (juce::Decibels::gainToDecibels (engine.getCalibrationGain()), 6.0, 0.05);
    EXPECT_FALSE (collected.results[0]->inputClipped);

    // Clipping lowers the fundamental: a gain from it would read every later result too high.
    engine.resetAmplitudeCalibration();
    engine.setAmplitudeCalibrationRequested (true);
    post (recording (6.0));
    ASSERT_TRUE (waitForResults (2));
    const auto& refused = *collected.results[1];
    EXPECT_TRUE (refused.inputClipped);
    EXPECT_EQ (refused.isAmplitudeCalibration, 1);
    EXPECT_FALSE (engine.isAmplitudeCalibrated());
    EXPECT_EQ (engine.getCalibrationGain(), 1.0f);
}

TEST_F (ClippingEngineTest, ALatencyCalibrationOfAClippedRecordingFindsTheDelayAndSaysItClipped)
{
    struct Row
    {
        double gainDb;
        int delay;
        bool clipped;
    };
    const Row rows[] = { { 0.0, 300, false }, { 6.0, 300, true }, { 12.0, 1000, true }, { -1.0, 1000, false } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ("gain " + juce::String (row.gainDb) + " dB, delay " + juce::String (row.delay));
        const auto before = collected.latencies.size();
        engine.setLatencyCalibrationRequested (true);
        post (recording (row.gainDb, row.delay, 4 * sweeps.postSilenceSamples + 2000));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return collected.latencies.size() > before; }, 20000));
        EXPECT_EQ (collected.latencies.back(), row.delay);
        EXPECT_EQ (engine.didLatencyRecordingClip(), row.clipped);
    }
}
