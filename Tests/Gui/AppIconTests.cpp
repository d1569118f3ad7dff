/*
 * Checks createAppIcon by sampling pixels: the embedded image drawn at 96 pixels, the fallback
 * drawing used when the given text does not render, and the size substituted for non-positive
 * requests.
 */
#include "AppIcon.h"

#include <gtest/gtest.h>

namespace
{
// Each of the four channels must be within tolerance of the expected colour; what labels any
// failure.
void expectColour (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance, const char* what)
{
    const auto c = image.getPixelAt (x, y);
    EXPECT_NEAR (c.getAlpha(), expected.getAlpha(), tolerance) << what;
    EXPECT_NEAR (c.getRed(), expected.getRed(), tolerance) << what;
    EXPECT_NEAR (c.getGreen(), expected.getGreen(), tolerance) << what;
    EXPECT_NEAR (c.getBlue(), expected.getBlue(), tolerance) << what;
}
} // namespace

TEST (AppIcon, EmbeddedSvgDrawsTheDarkTileWithItsTrace)
{
    const auto icon = createAppIcon (96);
    ASSERT_EQ (icon.getWidth(), 96);
    ASSERT_EQ (icon.getHeight(), 96);

    expectColour (icon, 0, 0, juce::Colours::transparentBlack, 8, "rounded corner stays transparent");
    expectColour (icon, 48, 20, juce::Colour (0xff0d1117), 8, "tile background above the trace");

    // The baseline at y = 330/512 carries the stroke: its left end is in the first
    // gradient colour, its right end in the last.
    const int baseline = juce::roundToInt (330.0 / 512.0 * 96.0);
    expectColour (icon, juce::roundToInt (80.0 / 512.0 * 96.0), baseline, juce::Colour (0xffe9c46a), 24,
                  "left of trace");
    expectColour (icon, juce::roundToInt (445.0 / 512.0 * 96.0), baseline, juce::Colour (0xff63b3ed), 24,
                  "right of trace");
}

TEST (AppIcon, BrokenSvgGivesTheFallbackCircle)
{
    // Each of these three texts is expected to give the same fallback circle as any other text
    // that does not render.
    for (const auto* text : { "<svg><path d=", "", "not xml at all" })
    {
        SCOPED_TRACE (text);
        const auto icon = createAppIcon (32, text);
        expectColour (icon, 16, 16, juce::Colour (0xff3a3a5c), 2, "filled circle");
        expectColour (icon, 0, 0, juce::Colours::transparentBlack, 2, "outside the circle");
        // The top of a 32-pixel circle with its outline inset by 2 lies at (16, 2); the wide
        // tolerance of 40 allows for anti-aliasing.
        expectColour (icon, 16, 2, juce::Colours::white, 40, "white outline inset by 2");
    }
}

TEST (AppIcon, NonPositiveSizeMeans32)
{
    for (const auto size : { 0, -5 })
    {
        // Both 0 and -5 must give a 32×32 image.
        const auto icon = createAppIcon (size);
        EXPECT_EQ (icon.getWidth(), 32);
        EXPECT_EQ (icon.getHeight(), 32);
    }
}
