#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

namespace testutils
{
/** Ends a server this test process started: SIGTERM, then SIGKILL when it has not ended
    within 5 s, and waits for it, so that no zombie or stray server outlives the test. Sets
    pid to -1; does nothing when it is not positive.
*/
inline void endServerProcess (pid_t& pid)
{
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }
        juce::Thread::sleep (20);
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
    pid = -1;
}
} // namespace testutils
