#include "WavFiles.h"

#include "CheckedFileWriter.h"

#include <cstring>

juce::MemoryBlock encodeMonoFloatWav (const float* samples, int numSamples, double sampleRate)
{
    // The WAV writer converts the rate and the byte rate (4 x rate) to int.
    if (numSamples < 0 || (numSamples > 0 && samples == nullptr) || ! (sampleRate > 0.0)
        || ! (sampleRate <= (double) (std::numeric_limits<int>::max() / 4)))
        return {};

    juce::MemoryBlock bytes;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, 1, 32, {}, 0));
    if (writer == nullptr)
        return {};

    const float* channels[] = { samples };
    if (numSamples > 0 && ! writer->writeFromFloatArrays (channels, 1, numSamples))
        return {};
    writer.reset(); // writes the final header and trims the block
    return bytes;
}

juce::Result writeMonoFloatWav (const juce::File& file, const float* samples, int numSamples, double sampleRate)
{
    if (numSamples <= 0)
        return juce::Result::fail ("no samples to write");
    const auto bytes = encodeMonoFloatWav (samples, numSamples, sampleRate);
    if (bytes.isEmpty())
        return juce::Result::fail ("no WAV data for " + juce::String (numSamples) + " samples at "
                                   + juce::String (sampleRate) + " Hz");
    return CheckedFileWriter::writeBytes (file, bytes.getData(), bytes.getSize());
}

namespace
{
/** What the chunk walk of a RIFF or RF64 file finds, walked as JUCE's reader walks it: every
    chunk, the data chunk too, skipped by its length (an RF64 file's data by the size its
    leading "ds64" chunk gives).
*/
struct WavChunks
{
    juce::int64 dataStart = 0; // the first sample byte of the last "data" chunk; 0 without one
    int channels = 0; // the most any "fmt " chunk claims; 0 without one
    juce::String overlong; // a chunk other than "data" that claims more bytes than follow it
};

WavChunks walkWavChunks (const juce::File& file)
{
    WavChunks chunks;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return chunks;

    char riff[4], wave[4];
    if (in.read (riff, 4) != 4)
        return chunks;
    in.readInt(); // the RIFF size, -1 for RF64
    if (in.read (wave, 4) != 4 || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0)
        || std::memcmp (wave, "WAVE", 4) != 0)
        return chunks;
    const auto rf64 = std::memcmp (riff, "RF64", 4) == 0;
    juce::int64 rf64DataLength = 0;

    const auto size = in.getTotalLength();
    while (in.getPosition() + 8 <= size)
    {
        char id[4];
        if (in.read (id, 4) != 4)
            return chunks;
        auto length = (juce::int64) (juce::uint32) in.readInt();
        const auto body = in.getPosition();
        if (std::memcmp (id, "data", 4) != 0 && body + length > size)
        {
            for (const auto c : id)
                chunks.overlong << (c >= 0x20 && c < 0x7f ? juce::String::charToString (c) : juce::String ("?"));
            return chunks;
        }
        if (rf64 && body == 20 && std::memcmp (id, "ds64", 4) == 0 && length >= 28)
        {
            in.readInt64(); // the RIFF size
            rf64DataLength = in.readInt64();
        }
        else if (std::memcmp (id, "fmt ", 4) == 0 && length >= 4)
        {
            in.readShort(); // the format tag
            chunks.channels = std::max (chunks.channels, (int) (juce::uint16) in.readShort());
        }
        else if (std::memcmp (id, "data", 4) == 0)
        {
            chunks.dataStart = body;
            if (rf64 && rf64DataLength > 0)
                length = rf64DataLength;
        }
        if (length < 0 || ! in.setPosition (body + length + (length & 1)))
            return chunks;
    }
    return chunks;
}
} // namespace

WavContents readWavFile (const juce::File& file)
{
    WavContents result;

    if (! file.existsAsFile())
    {
        result.error = "file not found: " + file.getFullPathName();
        return result;
    }

    // A file that exists but cannot be opened (no permission, a socket) gives no stream;
    // the reader must not be handed a null one.
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        result.error = "cannot open " + file.getFullPathName();
        return result;
    }

    // The channel count is a size read from the file: JUCE's reader builds a channel layout
    // of that many (and casts channel numbers past 255 to its channel enumeration).
    const auto chunks = walkWavChunks (file);
    // JUCE's reader allocates a metadata chunk (such as "smpl" or "cue ") at the length it
    // claims before it reads it.
    if (chunks.overlong.isNotEmpty())
    {
        result.error = "not a readable WAV file (a \"" + chunks.overlong
                       + "\" chunk claims more bytes than the file holds): " + file.getFullPathName();
        return result;
    }
    if (chunks.channels > maximumWavChannels)
    {
        result.error = "the recording claims " + juce::String (chunks.channels) + " channels, more than the "
                       + juce::String (maximumWavChannels) + " that can be read: " + file.getFullPathName();
        return result;
    }

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
    {
        result.error = "not a readable WAV file: " + file.getFullPathName();
        return result;
    }

    // JUCE's reader takes any sample size from the header, but converts only these.
    if (reader->bitsPerSample != 8 && reader->bitsPerSample != 16 && reader->bitsPerSample != 24
        && reader->bitsPerSample != 32)
    {
        result.error = "not a readable WAV file (" + juce::String (reader->bitsPerSample)
                       + "-bit samples): " + file.getFullPathName();
        return result;
    }

    if (reader->lengthInSamples <= 0 || reader->numChannels < 1)
    {
        result.error = "the recording is empty: " + file.getFullPathName();
        return result;
    }

    // The header's frame count is a claim: a recorder killed mid-write leaves fewer frames,
    // a hostile file claims billions. Only the frames really present are read.
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    const auto dataStart = chunks.dataStart;
    const auto framesPresent =
        dataStart > 0 ? std::max ((juce::int64) 0, (file.getSize() - dataStart) / bytesPerFrame) : (juce::int64) 0;
    const auto frames = std::min (reader->lengthInSamples, framesPresent);
    if (frames <= 0)
    {
        result.error = "the recording is empty: " + file.getFullPathName();
        return result;
    }

    if (frames > maximumWavFrames)
    {
        result.error = "the recording holds " + juce::String (frames) + " frames, more than the "
                       + juce::String (maximumWavFrames) + " that can be analysed: " + file.getFullPathName();
        return result;
    }

    if (frames < reader->lengthInSamples)
        result.warning = "the header of " + file.getFullPathName() + " claims " + juce::String (reader->lengthInSamples)
                         + " frames, but only " + juce::String (frames) + " were found; analysing those";

    // Channel 0 only: the analysis uses nothing else, and memory stays one float per frame.
    const auto length = (int) frames;
    result.audio.setSize (1, length);
    float* const destination[] = { result.audio.getWritePointer (0) };
    if (! reader->read (destination, 1, 0, length))
    {
        result.audio.setSize (0, 0);
        result.error = "could not read the samples of " + file.getFullPathName();
        return result;
    }

    result.sampleRate = reader->sampleRate;
    return result;
}
