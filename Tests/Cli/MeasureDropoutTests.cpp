// kalvor measure through a real JACK server (jackd, dummy driver) that the test stops now and
// then (SIGSTOP, SIGCONT), as an overloaded machine does: the sweep periods the dropouts
// reach are discarded with a warning, the results printed are clean and as many as asked.

#include "BackgroundKalvor.h"
#include "JackChainClient.h"
#include "JackServer.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace
{
using testutils::BackgroundKalvor;
using testutils::waitUntil;

int countLines (const juce::String& text, const juce::String& start)
{
    int n = 0;
    for (const auto& line : juce::StringArray::fromLines (text))
        n += line.startsWith (start) ? 1 : 0;
    return n;
}
} // namespace

TEST (KalvorDropouts, PeriodsThatAStoppedServerSpoilsAreDiscardedAndReplaced)
{
    testutils::JackServer server (48000.0);
    juce::String error;
    ASSERT_TRUE (server.start (error)) << error;
    testutils::JackChainClient chain ("orv-chain"); // a straight wire
    ASSERT_TRUE (chain.isOpen());

    // The dummy server may drop a cycle of its own while the run starts; a latency calibration
    // that meets one fails with its dropout message, and is run again, as a user would, at
    // most five times. The stops below come once results are flowing.
    constexpr int captures = 30;
    std::unique_ptr<BackgroundKalvor> run;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        run = std::make_unique<BackgroundKalvor> (juce::StringArray { "measure", "--device-type", "JACK", "--device",
                                                                      "orv-chain", "--latency-calibrate", "--captures",
                                                                      juce::String (captures) });
        ASSERT_TRUE (run->started);
        ASSERT_TRUE (waitUntil ([&] { return run->resultLines() > 0 || ! run->isRunning(); }, 30000)) << run->err();
        if (run->resultLines() > 0 || ! run->err().contains ("Latency calibration failed: the audio device dropped"))
            break;
        std::cout << "calibration met a dropout of the server, measured again\n";
    }
    auto& kalvor = *run;

    // Three stops of 0.3 s, each once two more results have come.
    for (int stop = 0; stop < 3; ++stop)
    {
        const auto target = kalvor.resultLines() + 2;
        ASSERT_TRUE (waitUntil ([&] { return kalvor.resultLines() >= target; }, 30000)) << kalvor.err();
        ASSERT_EQ (::kill (server.getPid(), SIGSTOP), 0);
        juce::Thread::sleep (300); // the dropout itself, not a wait for something
        ASSERT_EQ (::kill (server.getPid(), SIGCONT), 0);
    }

    const auto exitCode = kalvor.waitForExit (120000);
    const auto out = kalvor.out(), err = kalvor.err();
    std::cout << err;
    EXPECT_EQ (exitCode, 0) << err;
    const auto lines = juce::StringArray::fromLines (out.trim());
    EXPECT_EQ (lines.size(), captures) << out;
    const auto discarded = countLines (err, "kalvor: warning: sweep period ");
    EXPECT_GE (discarded, 3) << err;
    EXPECT_EQ (countLines (err, "kalvor: warning: "), discarded) << err;

    // A straight wire: h1 at 0 dB, nothing else.
    for (int i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE ("result " + juce::String (i + 1));
        juce::var result;
        ASSERT_TRUE (juce::JSON::parse (lines[i], result).wasOk()) << lines[i];
        EXPECT_EQ ((int) result["hFullPeakIndex"], (int) result["linearPeakIndex"]);
        EXPECT_NEAR ((double) result["levelsDb"][0], 0.0, 0.01);
        for (int k = 2; k <= 6; ++k)
            EXPECT_LT ((double) result["levelsDb"][k - 1], -90.0) << "h" << k;
        EXPECT_FALSE ((bool) result["clipped"]);
    }
}

// A device that drops samples in every period never gives a clean one: after more than ten
// discarded in a row kalvor gives up.
TEST (KalvorDropouts, MoreThanTenDiscardedPeriodsInARowEndTheRun)
{
    testutils::JackServer server (48000.0, 256); // short cycles: each stop below spans several
    juce::String error;
    ASSERT_TRUE (server.start (error)) << error;
    testutils::JackChainClient chain ("orv-chain");
    ASSERT_TRUE (chain.isOpen());

    // 0.1 s sweeps: a period lasts 110 ms, and the server stops for 20 ms in every 60.
    BackgroundKalvor kalvor ({ "measure", "--device-type", "JACK", "--device", "orv-chain", "--sweep-sec", "0.1",
                               "--window-fade-sec", "0.001", "--captures", "100" });
    ASSERT_TRUE (kalvor.started);
    ASSERT_TRUE (waitUntil ([&] { return kalvor.resultLines() >= 1; }, 30000)) << kalvor.err();

    // At most a minute of it; kalvor should give up within about two seconds.
    for (int stops = 0; stops < 1000 && kalvor.isRunning(); ++stops)
    {
        ASSERT_EQ (::kill (server.getPid(), SIGSTOP), 0);
        juce::Thread::sleep (20); // the dropout itself
        ASSERT_EQ (::kill (server.getPid(), SIGCONT), 0);
        juce::Thread::sleep (40); // and the time between two of them
    }

    const auto exitCode = kalvor.waitForExit (30000);
    const auto err = kalvor.err();
    EXPECT_EQ (exitCode, 1) << err;
    EXPECT_TRUE (err.contains ("The audio device keeps dropping samples: 11 sweep periods in a row were discarded.\n"))
        << err;
    EXPECT_GE (countLines (err, "kalvor: warning: sweep period "), 11) << err;
    EXPECT_LT (kalvor.resultLines(), 100);
}
