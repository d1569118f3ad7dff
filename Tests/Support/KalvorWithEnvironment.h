#pragma once

#include "TestUtils.h"

namespace clitest
{
/** Runs the real kalvor with extra "NAME=value" settings in its environment. */
inline testutils::CommandResult kalvorWith (const juce::StringArray& environment, const juce::StringArray& args,
                                            int timeoutMs = 120000)
{
    juce::StringArray command { "env" };
    command.addArray (environment);
    command.add (KALVOR_PATH);
    command.addArray (args);
    return testutils::runCommand (command, {}, timeoutMs);
}

/** A JACK client library that finds no server under this name and starts none. */
inline juce::StringArray withoutJack()
{
    return { "JACK_DEFAULT_SERVER=orv-no-server-" + juce::String (juce::Random::getSystemRandom().nextInt64()),
             "JACK_NO_START_SERVER=1" };
}
} // namespace clitest
