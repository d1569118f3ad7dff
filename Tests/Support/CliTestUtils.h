#pragma once

#include "TestUtils.h"

#include <gtest/gtest.h>

/** Runs the real kalvor executable and reads what it prints. */
namespace clitest
{
inline testutils::CommandResult kalvor (juce::StringArray args, const juce::File& workingDir = {})
{
    args.insert (0, KALVOR_PATH);
    return testutils::runCommand (args, workingDir);
}

inline juce::var parseJson (const juce::String& text)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
    return v;
}

/** One JSON object per line, as measure and devices print them. */
inline juce::Array<juce::var> jsonLines (const juce::String& text)
{
    juce::Array<juce::var> lines;
    for (const auto& line : juce::StringArray::fromLines (text.trim()))
        lines.add (parseJson (line));
    return lines;
}
} // namespace clitest
