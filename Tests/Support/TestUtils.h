#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

namespace testutils
{
/** The largest error over the pairs added, and how many were compared. A non-finite value or
    difference makes the error infinite, so that the check it feeds fails: std::max (worst, NaN)
    keeps worst, and a NaN would pass unseen.
*/
class LargestError
{
public:
    /** |actual − expected|, or a precomputed error when only one value is given. */
    void add (double actual, double expected) { add (actual - expected); }
    void add (double error)
    {
        ++count;
        const auto size = std::abs (error);
        worst = std::isfinite (size) ? std::max (worst, size) : std::numeric_limits<double>::infinity();
    }

    [[nodiscard]] double get() const { return worst; }
    [[nodiscard]] size_t compared() const { return count; }

private:
    double worst = 0.0;
    size_t count = 0;
};

/** The largest |a[i] − b[i]| over two sequences, compared up to the shorter one's length. */
template <typename A, typename B>
LargestError largestError (const A& a, const B& b)
{
    LargestError e;
    const auto n = std::min (std::size (a), std::size (b));
    for (size_t i = 0; i < n; ++i)
        e.add ((double) a[i], (double) b[i]);
    return e;
}

/** True when X display number n can be given to a new Xvfb. A server that was killed leaves
    its lock file (/tmp/.Xn-lock, holding its pid) and its socket behind; when that pid is no
    longer running, both are removed here and the number is free again. A socket without a
    lock file, or a lock file of a live process, keeps the number taken.
*/
inline bool claimXDisplayNumber (int number)
{
    const juce::File lock ("/tmp/.X" + juce::String (number) + "-lock");
    const juce::File socket ("/tmp/.X11-unix/X" + juce::String (number));
    if (! lock.exists())
        return ! socket.exists();

    const auto pid = lock.loadFileAsString().trim().getIntValue();
    if (pid <= 0 || ::kill (pid, 0) == 0 || errno != ESRCH)
        return false;

    // unlink, not juce::File::deleteFile, which leaves sockets alone.
    return ::unlink (lock.getFullPathName().toRawUTF8()) == 0
           && (::unlink (socket.getFullPathName().toRawUTF8()) == 0 || errno == ENOENT);
}

/** A folder below the system temp folder, deleted with everything in it on destruction. */
class TempFolder
{
public:
    TempFolder()
        : folder (
            juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getNonexistentChildFile (
                    "orv-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()), "", false))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    [[nodiscard]] const juce::File& get() const { return folder; }
    [[nodiscard]] juce::File child (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

/** Captures assertion lines written to the JUCE logger while it lives. */
class CapturingLogger final : public juce::Logger
{
public:
    CapturingLogger()
        : previous (juce::Logger::getCurrentLogger())
    {
        juce::Logger::setCurrentLogger (this);
    }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    [[nodiscard]] juce::StringArray getLines() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

private:
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::StringArray lines;
};

struct ProcessResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

/** Runs a program to completion (or kills it after timeoutMs). */
inline ProcessResult runProcess (const juce::StringArray& command, int timeoutMs = 60000)
{
    ProcessResult result;
    juce::ChildProcess process;
    if (! process.start (command))
        return result;

    result.output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (timeoutMs))
    {
        process.kill();
        return result;
    }

    result.exitCode = (int) process.getExitCode();
    return result;
}
struct CommandResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

/** Runs a program with stdout and stderr kept apart (through files), in `workingDir`
    when given.
*/
inline CommandResult runCommand (const juce::StringArray& command, const juce::File& workingDir = {},
                                 int timeoutMs = 120000)
{
    TempFolder streams;
    const auto outFile = streams.child ("out");
    const auto errFile = streams.child ("err");

    juce::String script;
    if (workingDir != juce::File())
        script << "cd " << workingDir.getFullPathName().quoted ('\'') << " && ";
    script << "exec";
    for (const auto& arg : command)
        script << " '" << arg.replace ("'", "'\\''") << "'";
    script << " >" << outFile.getFullPathName().quoted ('\'') << " 2>" << errFile.getFullPathName().quoted ('\'');

    const auto run = runProcess ({ "/bin/sh", "-c", script }, timeoutMs);
    return { run.exitCode, outFile.loadFileAsString(), errFile.loadFileAsString() };
}
} // namespace testutils
