// Writes the program's icon for the desktop's icon theme, from the same SVG text the window
// draws its icon from: the text itself as the scalable icon and its renderings at the sizes
// given, so that the installed icons cannot drift from the program's own.
//
// Usage: orv-kalvor-icons OUTPUT_DIR ID SIZE...
// writes OUTPUT_DIR/hicolor/SIZExSIZE/apps/ID.png for every size and
// OUTPUT_DIR/hicolor/scalable/apps/ID.svg.
#include "AppIcon.h"
#include "CheckedFileWriter.h"

#include <iostream>

namespace
{
// The largest size an icon theme names, with some headroom.
constexpr int largestSize = 1024;

bool report (const juce::File& target, const juce::Result& result)
{
    if (result.failed())
        std::cerr << "orv-kalvor-icons: cannot write " << target.getFullPathName() << ": " << result.getErrorMessage()
                  << std::endl;
    return result.wasOk();
}

bool writePng (const juce::File& target, int size)
{
    juce::MemoryOutputStream png;
    if (! juce::PNGImageFormat().writeImageToStream (createAppIcon (size), png))
        return report (target, juce::Result::fail ("the PNG encoder failed"));

    target.getParentDirectory().createDirectory();
    return report (target, CheckedFileWriter::writeBytes (target, png.getData(), png.getDataSize()));
}

bool writeSvg (const juce::File& target)
{
    target.getParentDirectory().createDirectory();
    return report (target, CheckedFileWriter::writeText (target, appIconSvg()));
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc < 4)
    {
        std::cerr << "usage: orv-kalvor-icons OUTPUT_DIR ID SIZE..." << std::endl;
        return 2;
    }

    const auto theme = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getChildFile ("hicolor");
    const juce::String id (argv[2]);

    bool ok = writeSvg (theme.getChildFile ("scalable/apps").getChildFile (id + ".svg"));
    for (int i = 3; i < argc; ++i)
    {
        const juce::String text (argv[i]);
        const auto size = text.getIntValue();
        if (! text.containsOnly ("0123456789") || size < 1 || size > largestSize)
        {
            std::cerr << "orv-kalvor-icons: a size is a whole number from 1 to " << largestSize << ", got \"" << text
                      << "\"" << std::endl;
            return 2;
        }

        const auto folder = juce::String (size) + "x" + juce::String (size);
        ok = writePng (theme.getChildFile (folder).getChildFile ("apps").getChildFile (id + ".png"), size) && ok;
    }

    return ok ? 0 : 1;
}
