#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** The bytes of a mono 32-bit float WAV file; empty for a rate the header cannot hold. */
[[nodiscard]] juce::MemoryBlock encodeMonoFloatWav (const float* samples, int numSamples, double sampleRate);

/** Writes mono 32-bit float WAV data through the checked writer, replacing any existing
    file, samples unchanged; fails with the reason, and for no samples or a rate the header
    cannot hold.
*/
juce::Result writeMonoFloatWav (const juce::File& file, const float* samples, int numSamples, double sampleRate);

struct WavContents
{
    juce::AudioBuffer<float> audio; // channel 0 of the file
    double sampleRate = 0.0;
    juce::String error; // empty when the read succeeded
    juce::String warning; // set when the file holds fewer frames than its header claims
};

/** The longest recording readWavFile reads (2^27 frames, 512 MB of samples). */
constexpr juce::int64 maximumWavFrames = (juce::int64) 1 << 27;

/** The most channels readWavFile takes a header's word for; it reads channel 0 only. */
constexpr int maximumWavChannels = 64;

/** Reads channel 0 of a WAV file into memory: the frames the file really holds, at most
    maximumWavFrames of them, so memory stays bounded by the file's size. Refuses files that
    are not WAV, claim more than maximumWavChannels, have samples of other than 8, 16, 24 or
    32 bits, hold no frame, or are longer than that.
*/
WavContents readWavFile (const juce::File& file);
