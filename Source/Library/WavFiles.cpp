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
// Offset of the first sample byte: the chunk after the "data" header of a RIFF or RF64
// file, or 0 when there is none.
juce::int64 wavDataStart (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 0;

    char riff[4], wave[4];
    if (in.read (riff, 4) != 4)
        return 0;
    in.readInt(); // the RIFF size, -1 for RF64
    if (in.read (wave, 4) != 4 || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0)
        || std::memcmp (wave, "WAVE", 4) != 0)
        return 0;

    const auto size = in.getTotalLength();
    while (in.getPosition() + 8 <= size)
    {
        char id[4];
        if (in.read (id, 4) != 4)
            return 0;
        const auto length = (juce::int64) (juce::uint32) in.readInt();
        if (std::memcmp (id, "data", 4) == 0)
            return in.getPosition();
        if (! in.setPosition (in.getPosition() + length + (length & 1)))
            return 0;
    }
    return 0;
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

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.release(), true));
    if (reader == nullptr)
    {
        result.error = "not a readable WAV file: " + file.getFullPathName();
        return result;
    }

    if (reader->lengthInSamples <= 0 || reader->numChannels < 1 || reader->bitsPerSample < 8)
    {
        result.error = "the recording is empty: " + file.getFullPathName();
        return result;
    }

    // The header's frame count is a claim: a recorder killed mid-write leaves fewer frames,
    // a hostile file claims billions. Only the frames really present are read.
    const auto bytesPerFrame = (juce::int64) reader->numChannels * (juce::int64) (reader->bitsPerSample / 8);
    const auto dataStart = wavDataStart (file);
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
