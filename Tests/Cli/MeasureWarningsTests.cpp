// kalvor measure on the virtual loop-back device with a chain of the test's choosing
// (--virtual-chain): the chain's closed-form levels, bad values, clipping and its warnings.

#include "ChainSimulation.h"
#include "CliTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using clitest::jsonLines;

double sweepPeak() { return std::pow (10.0, -3.0 / 20.0); } // the default sweep level
} // namespace

// y = g (x + a2 x^2 + a3 x^3) without noise: h1..h3 at 1 kHz as the closed form gives them.
TEST (KalvorVirtualChain, TheChainsLevelsAreTheClosedFormOnes)
{
    struct Row
    {
        const char* chain;
        double a2, a3, gainDb;
    };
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
        const auto g = std::pow (10.0, row.gainDb / 20.0);
        for (int k = 1; k <= 3; ++k)
        {
            const auto amplitude = g * chain::harmonicAmplitude ({ 1.0, row.a2, row.a3 }, A, k);
            if (amplitude == 0.0)
                EXPECT_LT ((double) levels[k - 1], -100.0) << "h" << k << " of a chain without it";
            else
                EXPECT_NEAR ((double) levels[k - 1], 20.0 * std::log10 (std::abs (amplitude) / A), 0.05) << "h" << k;
        }
        EXPECT_FALSE ((bool) results.getReference (0)["clipped"]);
    }
}

TEST (KalvorVirtualChain, BadValuesAreRefusedInOneLine)
{
    const juce::StringArray badChains { "1",         "a,b",          "0,0,5", "0,0,-100,50", "0,0,-100,0,1",
                                        "0,,1",      "0,11",         "nan,0", "0,0,-201",    "0,0,-100,-101",
                                        "0.02;0.01", "0,0,-100,6dB", "" };
    for (const auto& chain : badChains)
    {
        SCOPED_TRACE (chain.quoted());
        const auto r = clitest::kalvor ({ "measure", "--virtual-chain", chain });
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_EQ (juce::StringArray::fromLines (r.err.trim()).size(), 1) << r.err;
        EXPECT_TRUE (r.err.startsWith ("kalvor: option --virtual-chain needs A2,A3[,NOISE_DBFS[,GAIN_DB]]")) << r.err;
        EXPECT_TRUE (r.out.isEmpty());
    }

    const auto otherDevice = clitest::kalvor ({ "measure", "--device-type", "JACK", "--virtual-chain", "0,0" });
    EXPECT_EQ (otherDevice.exitCode, 2);
    EXPECT_EQ (otherDevice.err.trim(),
               "kalvor: option --virtual-chain sets the chain of the \"Virtual Loop-back\" device, not of \"JACK\"");
}
