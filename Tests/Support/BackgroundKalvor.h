#pragma once

#include "TestUtils.h"

#include <functional>

namespace testutils
{
/** Polls done every 10 ms until it holds (true) or timeoutMs passes (false), without the
    message loop.
*/
inline bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

/** kalvor running in the background, its output going to files that the test reads as it
    goes. prefix comes before kalvor on the command line (env settings, a wrapper such as
    pw-jack).
*/
class BackgroundKalvor
{
public:
    explicit BackgroundKalvor (const juce::StringArray& args, const juce::StringArray& prefix = {})
    {
        juce::StringArray command (prefix);
        command.add (KALVOR_PATH);
        command.addArray (args);

        juce::String script = "exec";
        for (const auto& a : command)
            script << " '" << a.replace ("'", "'\\''") << "'";
        script << " >" << streams.child ("out").getFullPathName().quoted ('\'') << " 2>"
               << streams.child ("err").getFullPathName().quoted ('\'');
        started = process.start (juce::StringArray { "/bin/sh", "-c", script }, 0);
    }

    [[nodiscard]] juce::String out() const { return streams.child ("out").loadFileAsString(); }
    [[nodiscard]] juce::String err() const { return streams.child ("err").loadFileAsString(); }
    [[nodiscard]] int resultLines() const { return juce::StringArray::fromLines (out().trim()).size(); }

    /** Whether it still runs. JUCE's ChildProcess reads the exit status when it first finds
        the process gone and reads 0 on every later look, so the code is kept from that first one.
    */
    bool isRunning()
    {
        if (exitCode < 0 && ! process.isRunning())
            exitCode = (int) process.getExitCode();
        return exitCode < 0;
    }

    /** The exit code once it has ended, or -1 (and the process killed) after timeoutMs. */
    int waitForExit (int timeoutMs)
    {
        if (! waitUntil ([this] { return ! isRunning(); }, timeoutMs))
        {
            process.kill();
            return -1;
        }
        return exitCode;
    }

    bool started = false;

private:
    TempFolder streams;
    juce::ChildProcess process;
    int exitCode = -1;
};
} // namespace testutils
