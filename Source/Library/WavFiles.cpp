#include "WavFiles.h"

bool writeMonoFloatWav (const juce::File& file, const float* samples, int numSamples, double sampleRate)
{
    if (numSamples < 0 || sampleRate <= 0.0)
        return false;

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        return false;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, 1, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now

    const float* channels[] = { samples };
    const bool written = numSamples == 0 || writer->writeFromFloatArrays (channels, 1, numSamples);
    writer.reset(); // flushes the header
    return written && file.getSize() > 0;
}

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

    if (reader->lengthInSamples <= 0 || reader->numChannels < 1)
    {
        result.error = "the recording is empty: " + file.getFullPathName();
        return result;
    }

    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
    {
        result.error = "the recording is too long: " + file.getFullPathName();
        return result;
    }

    const auto length = (int) reader->lengthInSamples;
    result.audio.setSize ((int) reader->numChannels, length);
    if (! reader->read (&result.audio, 0, length, 0, true, true))
    {
        result.audio.setSize (0, 0);
        result.error = "could not read the samples of " + file.getFullPathName();
        return result;
    }

    result.sampleRate = reader->sampleRate;
    return result;
}
