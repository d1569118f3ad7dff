#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace testutils
{
/** A JACK server of its own (jackd with the dummy driver) for the life of one test. Sets
    JACK_DEFAULT_SERVER in this process, so every JACK client opened here, JUCE's included,
    connects to it. The server gets SIGTERM when this object or the test process goes.
*/
class JackServer
{
public:
    /** Periods of 1024 samples (21 ms at 48 kHz) give the tests' clients room: with 256, a
        host that takes the processors away for a few milliseconds now and then makes the dummy
        server report dozens of xruns a minute, and a test that needs a whole recording without
        one fails however often it tries.
    */
    static constexpr int defaultPeriod = 1024;

    JackServer (double sampleRate, int period = defaultPeriod);
    ~JackServer();

    /** Starts the server and waits until a client can connect. On failure, error says why
        and quotes the server's output.
    */
    bool start (juce::String& error);

    /** Ends the server (SIGTERM, then SIGKILL after 5 s) and waits for it. */
    void stop();

    [[nodiscard]] const juce::String& getName() const { return name; }

    /** The server's process while it runs, -1 otherwise: a test may stop and continue it. */
    [[nodiscard]] pid_t getPid() const { return pid; }

private:
    bool launch (bool realtime, juce::String& error);
    bool waitUntilReady (int timeoutMs);

    const double sampleRate;
    const int period;
    const juce::String name;
    juce::File log;
    pid_t pid = -1;
};
} // namespace testutils
