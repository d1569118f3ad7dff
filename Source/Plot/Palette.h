#pragma once

#include <juce_core/juce_core.h>

/** The nine tones that recur across the window, its dialogs, the plots and the library tree. */
namespace Palette
{
constexpr juce::uint32 background = 0xff131a27;
constexpr juce::uint32 field = 0xff1a2232;
constexpr juce::uint32 list = 0xff202b3d;
constexpr juce::uint32 button = 0xff273449;
constexpr juce::uint32 outline = 0xff3d4e67;
constexpr juce::uint32 secondaryOutline = 0xff536784;
constexpr juce::uint32 accent = 0xff5c93ff;
constexpr juce::uint32 secondaryText = 0xffafbdd1;
constexpr juce::uint32 primaryText = 0xffe4ecf7;
} // namespace Palette
