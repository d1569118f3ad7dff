#include "WavFiles.h"

#include <cstdio>

// Writes the WAV fuzzer's seed corpus into the folder given: files as JUCE's writer makes
// them (float, 8-, 16- and 24-bit PCM, mono and stereo) and hand-made ones for the paths of
// the chunk walk (chunks before the data, an odd-sized chunk and its pad byte, a header that
// claims more frames than follow, RF64).

namespace
{
std::vector<float> ramp (int n)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) ((i % 17) - 8) / 8.0f;
    return v;
}

juce::MemoryBlock written (int channels, int bits, int frames)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        new juce::MemoryOutputStream (bytes, false), 48000.0, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return {};
    const auto samples = ramp (frames);
    std::vector<const float*> pointers ((size_t) channels, samples.data());
    writer->writeFromFloatArrays (pointers.data(), channels, frames);
    writer.reset();
    return bytes;
}

void chunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
{
    out.write (id, 4);
    out.writeInt ((int) body.getSize());
    out.write (body.getData(), body.getSize());
    if ((body.getSize() & 1) != 0)
        out.writeByte (0);
}

juce::MemoryBlock formatChunk (int channels, int bits, bool isFloat)
{
    juce::MemoryOutputStream fmt;
    const auto bytesPerFrame = channels * bits / 8;
    fmt.writeShort (isFloat ? 3 : 1);
    fmt.writeShort ((short) channels);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * bytesPerFrame);
    fmt.writeShort ((short) bytesPerFrame);
    fmt.writeShort ((short) bits);
    return fmt.getMemoryBlock();
}

juce::MemoryBlock floats (int frames)
{
    const auto samples = ramp (frames);
    return juce::MemoryBlock (samples.data(), samples.size() * sizeof (float));
}

/** RIFF, WAVE, the fmt chunk, an odd-sized "LIST" chunk with its pad byte and the data. */
juce::MemoryBlock withChunkBeforeData()
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    chunk (body, "fmt ", formatChunk (1, 32, true));
    chunk (body, "LIST", juce::MemoryBlock ("INFOabc", 7));
    chunk (body, "data", floats (40));
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) body.getDataSize());
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

/** A recorder killed mid-write: the data chunk claims 1000 frames, 10 follow. */
juce::MemoryBlock cutShort()
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + 4000);
    out.write ("WAVE", 4);
    chunk (out, "fmt ", formatChunk (1, 32, true));
    out.write ("data", 4);
    out.writeInt (4000);
    const auto data = floats (10);
    out.write (data.getData(), data.getSize());
    return out.getMemoryBlock();
}

/** RF64: the 32-bit sizes are all ones, the real ones are in the ds64 chunk. */
juce::MemoryBlock rf64()
{
    const auto data = floats (24);
    const auto fmt = formatChunk (1, 32, true);
    juce::MemoryOutputStream out;
    out.write ("RF64", 4);
    out.writeInt (-1);
    out.write ("WAVE", 4);
    juce::MemoryOutputStream ds64;
    ds64.writeInt64 ((juce::int64) (4 + 36 + 8 + fmt.getSize() + 8 + data.getSize()));
    ds64.writeInt64 ((juce::int64) data.getSize());
    ds64.writeInt64 (24);
    ds64.writeInt (0);
    chunk (out, "ds64", ds64.getMemoryBlock());
    chunk (out, "fmt ", fmt);
    out.write ("data", 4);
    out.writeInt (-1);
    out.write (data.getData(), data.getSize());
    return out.getMemoryBlock();
}

bool save (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    if (bytes.isEmpty())
    {
        std::fprintf (stderr, "seed %s is empty\n", name.toRawUTF8());
        return false;
    }
    return folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
        return 1;

    const auto mono = ramp (64);
    const bool ok = save (folder, "mono-float.wav", encodeMonoFloatWav (mono.data(), (int) mono.size(), 48000.0))
                    && save (folder, "stereo-16.wav", written (2, 16, 48))
                    && save (folder, "mono-24.wav", written (1, 24, 48))
                    && save (folder, "mono-8.wav", written (1, 8, 48))
                    && save (folder, "chunk-before-data.wav", withChunkBeforeData())
                    && save (folder, "cut-short.wav", cutShort()) && save (folder, "rf64.wav", rf64());
    return ok ? 0 : 1;
}
