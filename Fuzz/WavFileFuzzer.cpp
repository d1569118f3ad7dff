#include "WavFiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

/*  Input: the bytes of a file handed to readWavFile, as kalvor analyze reads a recording:
    the RIFF or RF64 chunk walk, the frame count the header claims against the frames the
    file holds, and JUCE's reader behind them.
*/

namespace
{
/** A JUCE assertion means malformed bytes got past our checks into JUCE's reader. All but
    one: the reader turns text chunks (such as "Trkn") into strings, checking their UTF-8 as it
    goes, for metadata this program never reads.
*/
class AssertionTrap final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure") && ! message.contains ("juce_String.cpp"))
        {
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
            std::abort();
        }
    }
};

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "WAV reader invariant broken: %s\n", what);
        std::abort();
    }
}

/** One file per process, rewritten for every input: readWavFile reads from a file. */
const juce::File& inputFile()
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("orv-wav-fuzz-" + juce::String (getpid()) + ".wav");
    return file;
}

bool writeInput (const std::uint8_t* data, std::size_t size)
{
    auto* f = std::fopen (inputFile().getFullPathName().toRawUTF8(), "wb");
    if (f == nullptr)
        return false;
    const auto written = size == 0 || std::fwrite (data, 1, size, f) == size;
    return std::fclose (f) == 0 && written;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: JUCE may log while static objects are torn down at exit.
    static auto* trap = new AssertionTrap();
    juce::Logger::setCurrentLogger (trap);

    require (writeInput (data, size), "the input is written to the temporary file");
    const auto contents = readWavFile (inputFile());
    const auto frames = (juce::int64) contents.audio.getNumSamples();

    if (contents.error.isEmpty())
    {
        // Memory stays bounded by the file: every frame read takes at least one byte of it.
        require (contents.audio.getNumChannels() == 1, "channel 0 only");
        require (frames >= 1, "a read that succeeds holds a frame");
        require (frames <= (juce::int64) size, "no more frames than the file has bytes");
        require (frames <= maximumWavFrames, "at most maximumWavFrames");
        if (contents.warning.isNotEmpty())
            require (contents.warning.contains ("but only " + juce::String (frames) + " were found"),
                     "the warning names the frames read");
    }
    else
    {
        require (frames == 0, "a refused file gives no samples");
    }
    return 0;
}
