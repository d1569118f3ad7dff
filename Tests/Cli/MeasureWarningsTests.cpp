// kalvor measure on the virtual loop-back device with a chain of the test's choosing
// (--virtual-chain): the chain's closed-form levels, bad values, clipping and its warnings.

#include "ChainSimulation.h"
#include "CliTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using clitest::jsonLines;

// The default sweep's peak as a linear amplitude: 10^(-3/20) ≈ 0.7079 of full scale.
double sweepPeak() { return std::pow (10.0, -3.0 / 20.0); } // the default sweep level
} // namespace

// y = g (x + a2 x^2 + a3 x^3) without noise: h1..h3 at 1 kHz as the closed form gives them.
TEST (KalvorVirtualChain, TheChainsLevelsAreTheClosedFormOnes)
{
    // One chain given to --virtual-chain. The chain string and the a2, a3 and gainDb fields must
    // describe the same chain, because the expected levels come from the fields, not from the
    // string.
    struct Row
    {
        const char* chain;
        double a2, a3, gainDb;
    };
    // The third field (-200) is the noise in dBFS and the fourth is the gain in dB, as in the
    // usage text. -6.0206 dB is a gain of 0.5, and -0.3333333333 is a3 = -1/3.
    const Row rows[] = {
        { "0,0,-200", 0.0, 0.0, 0.0 },
        { "0.05,0.03,-200", 0.05, 0.03, 0.0 },
        { "0.1,0,-200,-6.0206", 0.1, 0.0, -6.0206 },
        { "0,-0.3333333333,-200", 0.0, -0.3333333333, 0.0 },
        { "0.02,0.01,-200,2", 0.02, 0.01, 2.0 },
    };

    const auto A = sweepPeak();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chain);
        const auto r = clitest::kalvor ({ "measure", "--virtual-chain", row.chain, "--latency-calibrate" });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto results = jsonLines (r.out);
        ASSERT_EQ (results.size(), 1);
        const auto& levels = results.getReference (0)["levelsDb"];
        // Turns the gain from dB into a factor: -6.0206 dB gives 0.5, 2 dB gives 1.2589, and 0 dB
        // gives 1.
        const auto g = std::pow (10.0, row.gainDb / 20.0);
        for (int k = 1; k <= 3; ++k)
        {
            // Each order's expected level is its closed-form amplitude relative to the sweep peak
            // A, in dB. kalvor reports levels relative to the level that was played.
            const auto amplitude = g * chain::harmonicAmplitude ({ 1.0, row.a2, row.a3 }, A, k);
            // Where the closed form gives exactly zero, the log would be -infinity, so only a
            // floor below -100 dB is asserted.
            if (amplitude == 0.0)
                EXPECT_LT ((double) levels[k - 1], -100.0) << "h" << k << " of a chain without it";
            else
                EXPECT_NEAR ((double) levels[k - 1], 20.0 * std::log10 (std::abs (amplitude) / A), 0.05) << "h" << k;
        }
        // None of these chains clips. The largest gain, 2 dB, takes the peak to 0.7079 × 1.2589 ≈
        // 0.891 of full scale.
        EXPECT_FALSE ((bool) results.getReference (0)["clipped"]);
    }
}

// Every malformed chain must give exit code 2, a single usage line on stderr and nothing on
// stdout.
TEST (KalvorVirtualChain, BadValuesAreRefusedInOneLine)
{
    // Covers too few fields, non-numbers, an empty field, a NaN, too many fields, a wrong
    // separator, a unit suffix, the empty string, and noise or gain values outside what the option
    // accepts.
    const juce::StringArray badChains { "1",         "a,b",          "0,0,5", "0,0,-100,50", "0,0,-100,0,1",
                                        "0,,1",      "0,11",         "nan,0", "0,0,-201",    "0,0,-100,-101",
                                        "0.02;0.01", "0,0,-100,6dB", "" };
    for (const auto& chain : badChains)
    {
        SCOPED_TRACE (chain.quoted());
        const auto r = clitest::kalvor ({ "measure", "--virtual-chain", chain });
        EXPECT_EQ (r.exitCode, 2);
        // Trimming first keeps a trailing newline from counting as a second line.
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trim()).size(), 1) << r.err;
        EXPECT_TRUE (r.err.startsWith ("kalvor: option --virtual-chain needs A2,A3[,NOISE_DBFS[,GAIN_DB]]")) << r.err;
        EXPECT_TRUE (r.out.isEmpty());
    }

    // A chain that parses ("0,0") is still refused when another device type is named, so the
    // device check does not depend on the chain values.
    const auto otherDevice = clitest::kalvor ({ "measure", "--device-type", "JACK", "--virtual-chain", "0,0" });
    EXPECT_EQ (otherDevice.exitCode, 2);
    EXPECT_EQ (otherDevice.err.trim(),
               "kalvor: option --virtual-chain sets the chain of the \"Virtual Loop-back\" device, not of \"JACK\"");
}

namespace
{
// Counts the lines of text that start with the given prefix. The tests use it to count warnings on
// stderr.
int countLines (const juce::String& text, const juce::String& start)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        n += line.startsWith (start) ? 1 : 0;
    return n;
}
} // namespace

// The default sweep peaks at -3 dBFS: 2.99 dB of gain leaves it at 0.99885 of full scale,
// 3 dB takes it to full scale and 6 dB beyond (the virtual converter stops at 1).
TEST (KalvorClipping, EveryResultSaysWhetherItsInputClippedAndEachClippedOneWarns)
{
    struct Row
    {
        const char* chain;
        bool clipped;
    };
    // A 3 dB gain puts the peak at exactly 1.0, and a peak that reaches full scale already counts
    // as clipped. 6.0206 dB would take it to about 1.41.
    const Row rows[] = { { "0,0,-200,2.99", false }, { "0,0,-200,3", true }, { "0,0,-200,6.0206", true } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.chain);
        // Two captures, so that each result carries its own flag and the warnings can be counted
        // per result.
        const auto r =
            clitest::kalvor ({ "measure", "--virtual-chain", row.chain, "--latency-calibrate", "--captures", "2" });
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const auto results = jsonLines (r.out);
        ASSERT_EQ (results.size(), 2);
        for (const auto& result : results)
        {
            ASSERT_TRUE (result.hasProperty ("clipped")) << juce::JSON::toString (result, true);
            EXPECT_TRUE (result["clipped"].isBool());
            EXPECT_EQ ((bool) result["clipped"], row.clipped);
        }
        // One warning per clipped result: two captures give two warnings, and a clean chain gives
        // none.
        EXPECT_EQ (countLines (r.err, "kalvor: warning: result "), row.clipped ? 2 : 0) << r.err;
        if (row.clipped)
        {
            // Names result 2, which shows that the warnings are numbered per result and not given
            // once per run.
            EXPECT_TRUE (r.err.contains ("kalvor: warning: result 2: the input clipped, so its distortion is not the "
                                         "chain's; lower the output or the input gain"))
                << r.err;
        }
    }
}

// A clipping amplitude calibration stops the run with exit code 1. No gain is reported and no
// result reaches stdout.
TEST (KalvorClipping, AnAmplitudeCalibrationThatClipsIsRefused)
{
    const auto r = clitest::kalvor (
        { "measure", "--virtual-chain", "0,0,-100,6.0206", "--latency-calibrate", "--amplitude-calibrate" });
    EXPECT_EQ (r.exitCode, 1) << r.err;
    EXPECT_TRUE (r.err.contains ("Amplitude calibration failed: the input clipped. Lower the output or the input "
                                 "gain, then calibrate again.\n"))
        << r.err;
    EXPECT_FALSE (r.err.contains ("Amplitude calibration: gain")) << r.err;
    EXPECT_TRUE (r.out.isEmpty()) << r.out;
}

TEST (KalvorClipping, ALatencyCalibrationThatClipsFindsTheDelayAndWarns)
{
    const auto r = clitest::kalvor ({ "measure", "--virtual-chain", "0,0,-100,6.0206", "--latency-calibrate" });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    // One default buffer of the virtual device plus its 2.5 ms.
    EXPECT_TRUE (r.err.contains ("Latency calibration: 632 samples\n")) << r.err;
    // The latency calibration warns exactly once about clipping, yet still succeeds.
    EXPECT_EQ (countLines (r.err, "kalvor: warning: the input clipped during the latency calibration; the latency "
                                  "was found, but lower the output or the input gain before measuring"),
               1)
        << r.err;
    const auto results = jsonLines (r.out);
    ASSERT_EQ (results.size(), 1);
    // The result carries the latency that was calibrated and keeps its own clipped flag.
    EXPECT_EQ ((int) results.getReference (0)["latencySamples"], 632);
    EXPECT_TRUE ((bool) results.getReference (0)["clipped"]);
}
