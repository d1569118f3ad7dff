#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace snapshots
{
inline juce::File referenceFile (const juce::String& name)
{
    return juce::File (ORV_REFERENCE_DIR).getChildFile (name);
}

/** True when ORV_WRITE_REFERENCE is set: the reference pictures are then written instead of
    compared (after an intended change of the look). ./test.sh clears it.
*/
inline bool writingReferences()
{
    return juce::SystemStats::getEnvironmentVariable ("ORV_WRITE_REFERENCE", {}).isNotEmpty();
}

/** Where a run leaves its picture of name for a look: the system's temp folder. */
inline juce::File actualFile (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("actual-" + name);
}

inline void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::Image render (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

inline void expectPixel (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance,
                         const juce::String& what)
{
    const auto actual = image.getPixelAt (x, y);
    EXPECT_TRUE (near (actual, expected, tolerance))
        << what << " at (" << x << ", " << y << "): got " << actual.toDisplayString (true) << ", expected "
        << expected.toDisplayString (true);
}

/** Compares an image with a committed reference PNG, pixel by pixel within tolerance, leaving
    out the given area (text that changes between runs, such as time stamps).
*/
inline void expectMatchesReference (const juce::Image& image, const juce::String& name,
                                    juce::Rectangle<int> ignored = {}, int tolerance = 24)
{
    const auto file = referenceFile (name);

    // A run that writes the reference compares nothing, so it fails too; and a missing
    // reference fails every run rather than being written for the next one to pass against.
    if (writingReferences())
    {
        writePng (image, file);
        FAIL() << "ORV_WRITE_REFERENCE is set: wrote " << file.getFullPathName()
               << "; look at it, commit it and run the test without the variable";
    }
    if (! file.existsAsFile())
    {
        writePng (image, actualFile (name));
        FAIL() << "no reference picture " << file.getFullPathName() << "; this run's picture is "
               << actualFile (name).getFullPathName() << " (ORV_WRITE_REFERENCE=1 writes the reference)";
    }

    const auto reference = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (reference.isValid()) << file.getFullPathName();
    ASSERT_EQ (reference.getWidth(), image.getWidth());
    ASSERT_EQ (reference.getHeight(), image.getHeight());

    int differing = 0;
    juce::Point<int> firstDifference;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! ignored.contains (x, y) && ! near (image.getPixelAt (x, y), reference.getPixelAt (x, y), tolerance))
                if (differing++ == 0)
                    firstDifference = { x, y };

    // A few anti-aliased edge pixels may move by one; a changed layout moves thousands.
    EXPECT_LE (differing, image.getWidth() * image.getHeight() / 1000)
        << name << ": " << differing << " pixels differ, the first at " << firstDifference.toString();

    if (differing > 0)
        writePng (image, actualFile (name));
}
} // namespace snapshots
