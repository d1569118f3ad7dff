#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace testutils
{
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
