#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Writes mono 32-bit float WAV data, replacing any existing file. False when the file
    cannot be created or written completely.
*/
bool writeMonoFloatWav (const juce::File& file, const float* samples, int numSamples, double sampleRate);

struct WavContents
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    juce::String error; // empty when the read succeeded
};

/** Reads a whole WAV file into memory. Refuses files that are not WAV, are empty, or
    are too long to hold in one buffer.
*/
WavContents readWavFile (const juce::File& file);
