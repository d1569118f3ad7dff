#include "CurveExport.h"
#include "CurveTestUtils.h"
#include "DistortionTable.h"
#include "TestUtils.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
juce::MemoryBlock curveWith (const std::function<void (juce::ValueTree& root, juce::ValueTree& sweep)>& change)
{
    auto tree = CurveFile::toValueTree (testutils::smallResult());
    auto sweep = tree.getChildWithName ("SweepParameters");
    change (tree, sweep);
    return testutils::curveBytesFor (tree);
}

// The result of an independent writer: a band of 1e-150 ... 1e150 Hz at 1e300 Hz.
DeconvolutionResult hugeBand()
{
    auto r = testutils::smallResult();
    r.sampleRateHz = 1e300;
    r.parameters.sampleRate = 1e300;
    r.parameters.startFrequencyHz = 1e-150;
    r.parameters.endFrequencyHz = 1e150;
    return r;
}
} // namespace

TEST (BoundedCurves, RatesAndBandsBeyondWhatTheProgramPlaysAreUnreadable)
{
    struct Case
    {
        const char* label;
        std::function<void (juce::ValueTree&, juce::ValueTree&)> change;
        juce::String reason; // empty: the curve loads
    };
    const auto set = [] (const char* key, double value, bool inSweep)
    {
        return [=] (juce::ValueTree& root, juce::ValueTree& sweep)
        { (inSweep ? sweep : root).setProperty (key, value, nullptr); };
    };

    const Case cases[] = {
        { "sampleRateHz 1e300", set ("sampleRateHz", 1e300, false),
          "sampleRateHz 1e+300 is outside 8000 to 768000 Hz" },
        { "sampleRateHz 4000", set ("sampleRateHz", 4000.0, false), "sampleRateHz 4000 is outside 8000 to 768000 Hz" },
        { "sampleRateHz 8000", set ("sampleRateHz", 8000.0, false), {} },
        { "sampleRateHz 768000", set ("sampleRateHz", 768000.0, false), {} },
        { "the sweep's rate 1e300", set ("sampleRate", 1e300, true),
          "the sweep's sampleRate 1e+300 is outside 8000 to 768000 Hz" },
        { "a band of 1e-150 to 1e150 Hz",
          [] (juce::ValueTree&, juce::ValueTree& sweep)
          {
              sweep.setProperty ("startFrequencyHz", 1e-150, nullptr);
              sweep.setProperty ("endFrequencyHz", 1e150, nullptr);
          },
          "the sweep's band 1e-150 to 1e+150 Hz lies outside 0 to 384000 Hz" },
        { "a negative start", set ("startFrequencyHz", -1.0, true),
          "the sweep's band -1 to 20000 Hz lies outside 0 to 384000 Hz" },
        { "an end that is not a number", set ("endFrequencyHz", std::nan (""), true), "lies outside 0 to 384000 Hz" },
        { "a start of 0 (the export falls back to 20 Hz)", set ("startFrequencyHz", 0.0, true), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto bytes = curveWith (c.change);
        juce::String problem;
        const auto result = CurveFile::decode (bytes.getData(), bytes.getSize(), &problem);
        if (c.reason.isEmpty())
        {
            EXPECT_NE (result, nullptr) << problem;
        }
        else
        {
            EXPECT_EQ (result, nullptr);
            EXPECT_TRUE (problem.contains (c.reason)) << problem;
        }
    }
}

TEST (BoundedCurves, WhatCannotBeReadBackIsNotWritten)
{
    testutils::TempFolder tmp;
    EXPECT_TRUE (hugeBand().saveToFile (tmp.child ("huge.orvcurve")).failed());
    EXPECT_FALSE (tmp.child ("huge.orvcurve").exists());
}

TEST (BoundedCurves, TheExportGridStaysBetween1HzAndNyquistWithinItsRowCap)
{
    const auto huge = hugeBand();
    const auto grid = FrequencyGrid::logarithmic (huge);
    ASSERT_FALSE (grid.empty());
    EXPECT_LE (grid.size(), (size_t) FrequencyGrid::maximumRows);
    EXPECT_EQ (grid.front(), 1.0);

    // 1 Hz to 384 kHz, the widest band a readable curve has: 48 rows per octave, all of them.
    auto widest = testutils::smallResult();
    widest.sampleRateHz = 768000.0;
    widest.parameters.startFrequencyHz = 0.001;
    widest.parameters.endFrequencyHz = 384000.0;
    const auto full = FrequencyGrid::logarithmic (widest);
    EXPECT_EQ (full.size(), (size_t) std::floor (std::log2 (384000.0) * 48.0) + 1);
    EXPECT_EQ (full.front(), 1.0);

    // The table built on the grid stays as small (plus its own row at 1 kHz).
    EXPECT_LE (DistortionTable::compute (huge).rows.size(), (size_t) FrequencyGrid::maximumRows + 1);
    testutils::TempFolder tmp;
    EXPECT_TRUE (huge.writeCsv (tmp.child ("huge.csv")).wasOk());
    EXPECT_LE (juce::StringArray::fromLines (tmp.child ("huge.csv").loadFileAsString()).size(),
               FrequencyGrid::maximumRows + 2);
}

namespace
{
/** A PCM WAV file of `channels` channels and 8 frames of `bits`-bit samples whose channel 0
    counts 1 .. 8 (in 1/32768ths, for samples of two bytes and more), with a plain or an
    extensible "fmt " chunk (front left and right named in its speaker mask, the others not).
*/
juce::MemoryBlock wavOfChannels (int channels, bool extensible, int bits = 16, bool fmtAfterData = false)
{
    const auto bytesPerSample = (bits + 7) / 8;
    juce::MemoryOutputStream fmt;
    fmt.writeShort (extensible ? (short) 0xfffe : 1);
    fmt.writeShort ((short) channels);
    fmt.writeInt (48000);
    fmt.writeInt (48000 * bytesPerSample * channels);
    fmt.writeShort ((short) (bytesPerSample * channels));
    fmt.writeShort ((short) bits);
    if (extensible)
    {
        fmt.writeShort (22);
        fmt.writeShort ((short) bits);
        fmt.writeInt (0x3);
        // KSDATAFORMAT_SUBTYPE_PCM
        const unsigned char pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.write (pcm, sizeof (pcm));
    }
    juce::MemoryOutputStream data;
    for (int frame = 1; frame <= 8; ++frame)
        for (int c = 0; c < channels; ++c)
            for (int b = 0; b < bytesPerSample; ++b)
                data.writeByte ((char) (c == 0 && b == bytesPerSample - 2 ? frame : 0));

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt ((int) (4 + 8 + fmt.getDataSize() + 8 + data.getDataSize()));
    out.write ("WAVE", 4);
    const auto writeFmt = [&]
    {
        out.write ("fmt ", 4);
        out.writeInt ((int) fmt.getDataSize());
        out.write (fmt.getData(), fmt.getDataSize());
    };
    if (! fmtAfterData)
        writeFmt();
    out.write ("data", 4);
    out.writeInt ((int) data.getDataSize());
    out.write (data.getData(), data.getDataSize());
    if (fmtAfterData)
        writeFmt();
    return out.getMemoryBlock();
}

/** wavOfChannels' samples 1 … 8 (16-bit), read back as channel 0. */
void expectTheEightSamplesWritten (const WavContents& read)
{
    ASSERT_TRUE (read.error.isEmpty()) << read.error;
    ASSERT_EQ (read.audio.getNumSamples(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (read.audio.getSample (0, i), (float) (i + 1) / 32768.0f);
}
} // namespace

// The channel count is a size read from the file: past the bound the reader is not handed the
// file at all (it builds a layout of that many channels, and numbers those past 255 beyond its
// channel enumeration), wherever the "fmt " chunk lies; up to it, channel 0 is read.
TEST (BoundedWav, MoreChannelsThanCanBeReadAreRefusedBeforeTheReaderSeesThem)
{
    struct Case
    {
        int channels;
        bool extensible, fmtAfterData;
    };
    std::vector<Case> cases;
    for (const bool extensible : { false, true })
    {
        for (const int channels : { 1, 2, maximumWavChannels, maximumWavChannels + 1, 200, 65535 })
            cases.push_back ({ channels, extensible, false });
        // JUCE's reader counts no frames in samples that come before the format, but it takes
        // the channel count from a "fmt " chunk after them all the same.
        for (const int channels : { maximumWavChannels + 1, 200, 65535 })
            cases.push_back ({ channels, extensible, true });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + (c.extensible ? " channels, extensible" : " channels")
                      + (c.fmtAfterData ? ", \"fmt \" after the samples" : ""));
        testutils::TempFolder tmp;
        const auto file = tmp.child ("rec.wav");
        const auto bytes = wavOfChannels (c.channels, c.extensible, 16, c.fmtAfterData);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto read = readWavFile (file);
        if (c.channels > maximumWavChannels)
        {
            EXPECT_EQ (read.error, "the recording claims " + juce::String (c.channels) + " channels, more than the "
                                       + juce::String (maximumWavChannels)
                                       + " that can be read: " + file.getFullPathName());
            EXPECT_EQ (read.audio.getNumSamples(), 0);
            continue;
        }
        expectTheEightSamplesWritten (read);
    }
}

// JUCE's reader takes sample sizes such as 12 or 20 bits from the header but converts only
// 8, 16, 24 and 32 bits: the others are refused before any sample is read.
TEST (BoundedWav, OnlySampleSizesTheReaderConvertsAreRead)
{
    for (const int bits : { 12, 16, 20, 24, 32, 40, 64 })
    {
        SCOPED_TRACE (juce::String (bits) + " bits");
        testutils::TempFolder tmp;
        const auto file = tmp.child ("rec.wav");
        const auto bytes = wavOfChannels (1, false, bits);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto read = readWavFile (file);
        if (bits % 8 != 0 || bits > 32)
        {
            // JUCE itself gives no reader for samples wider than 32 bits.
            EXPECT_EQ (read.error, bits > 32 ? "not a readable WAV file: " + file.getFullPathName()
                                             : "not a readable WAV file (" + juce::String (bits)
                                                   + "-bit samples): " + file.getFullPathName());
            EXPECT_EQ (read.audio.getNumSamples(), 0);
            continue;
        }
        expectTheEightSamplesWritten (read);
    }
}

// The reader allocates a metadata chunk at the length it claims before it reads it: a file
// of a few hundred bytes claiming a 4 GB "smpl" or "cue " chunk is refused unread. The
// samples' own chunk may claim more than follows (a recorder stopped mid-write).
TEST (BoundedWav, AMetadataChunkLongerThanTheFileIsRefused)
{
    for (const char* id : { "smpl", "cue ", "bext", "LIST" })
    {
        SCOPED_TRACE (id);
        testutils::TempFolder tmp;
        const auto file = tmp.child ("rec.wav");
        juce::MemoryOutputStream bytes;
        const auto wav = wavOfChannels (1, false);
        bytes.write (wav.getData(), wav.getSize());
        bytes.write (id, 4);
        bytes.writeInt ((int) 0xfffffff0);
        bytes.writeInt (0);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));

        const auto read = readWavFile (file);
        EXPECT_EQ (read.error, "not a readable WAV file (a \"" + juce::String (id)
                                   + "\" chunk claims more bytes than the file holds): " + file.getFullPathName());
        EXPECT_EQ (read.audio.getNumSamples(), 0);
    }
}
