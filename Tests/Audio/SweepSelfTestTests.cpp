/*
 * Tests the sweep self-test. runSweepSelfTest convolves the generated sweep with its inverse,
 * writes a text report and the convolution into testResult beside the executable, and returns a
 * result code; checkSweepPair checks a given pair and returns its own code. The tests read the
 * report line by line and compare the saved files with the returned data. They also break the pair
 * on purpose to reach codes 1, 2 and 4, check directConvolve on a worked case, and check how
 * result codes map to exit codes.
 */
#include "SweepSelfTest.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

TEST (SweepSelfTest, CorrectGeneratorGivesOneCleanImpulseAtNMinus1)
{
    // Files of an earlier run would pass for this run's.
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile ("testResult");
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_FALSE (folder.exists());

    juce::String report;
    std::vector<float> convolution;
    ASSERT_EQ (runSweepSelfTest (report, convolution), 0) << report;

    const auto lines = juce::StringArray::fromLines (report.trimEnd());
    // convLen is 2 × 23999 − 1, the length of the full linear convolution, and the peak is
    // expected at N_sweep − 1 = 23998.
    EXPECT_EQ (lines[0], "N_sweep=23999 convLen=47997");
    EXPECT_TRUE (lines[1].startsWith ("peakIdx=23998 expected=23998 peakError=0 tolerance=0 peakVal="));
    EXPECT_EQ (lines[2], "indexOk=true isolationOk=true");
    EXPECT_TRUE (lines[3].startsWith ("snrDb="));
    EXPECT_EQ (lines[4], "Conv around peak (index:value)");
    EXPECT_EQ (lines.size(), 5 + 33) << "16 samples each side of the peak";
    // The listing runs from 23998 − 16 = 23982 to 23998 + 16 = 24014.
    EXPECT_TRUE (lines[5].startsWith ("23982:"));
    EXPECT_TRUE (lines[37].startsWith ("24014:"));
    EXPECT_EQ (convolution.size(), 47997u);

    EXPECT_EQ (folder.getChildFile ("conv_report.txt").loadFileAsString(), report);
    const auto wav = readWavFile (folder.getChildFile ("conv_result.wav"));
    ASSERT_TRUE (wav.error.isEmpty()) << wav.error;
    ASSERT_EQ (wav.audio.getNumSamples(), (int) convolution.size());
    // Every 997th sample must equal the returned convolution exactly, so the WAV must keep the
    // float samples unchanged.
    for (int i = 0; i < wav.audio.getNumSamples(); i += 997)
        EXPECT_EQ (wav.audio.getSample (0, i), convolution[(size_t) i]) << "sample " << i;
}

TEST (SweepSelfTest, InverseShiftedByOneSampleFails)
{
    auto p = defaultParameters();
    auto g = SweepGenerator::generate (p);
    juce::AudioBuffer<float> shifted (1, g.inverse.getNumSamples());
    shifted.clear();
    // Copies the inverse into the cleared buffer starting at sample 1, dropping its last sample,
    // so the peak comes one index late.
    shifted.copyFrom (0, 1, g.inverse, 0, 0, g.inverse.getNumSamples() - 1);
    g.inverse = shifted;

    juce::String report;
    std::vector<float> convolution;
    EXPECT_EQ (checkSweepPair (g, report, convolution), 1);
    EXPECT_TRUE (report.contains ("peakError=1 ")) << report;
    EXPECT_TRUE (report.contains ("indexOk=false"));
}

TEST (SweepSelfTest, MissingDataGivesItsCodeAndNoReport)
{
    juce::String report = "untouched";
    std::vector<float> convolution { 1.0f };
    EXPECT_EQ (checkSweepPair (SweepGenerator::GeneratedSweeps {}, report, convolution), 2);
    // Code 2 leaves both outputs exactly as they were passed in.
    EXPECT_EQ (report, "untouched");
    EXPECT_EQ (convolution.size(), 1u);

    // An all-zero sweep pair has data but no peak.
    auto g = SweepGenerator::generate (defaultParameters());
    g.sweep.clear();
    EXPECT_EQ (checkSweepPair (g, report, convolution), 4);
}

TEST (SweepSelfTest, DirectConvolutionMatchesTheDefinition)
{
    const float x[] = { 1.0f, 0.0f, -2.0f };
    const float h[] = { 0.5f, 3.0f };
    const auto y = directConvolve (x, 3, h, 2);
    // The result has 3 + 2 − 1 = 4 samples; y[2] = −2·0.5 + 0·3 = −1 and y[3] = −2·3 = −6.
    EXPECT_EQ (y, (std::vector<double> { 0.5, 3.0, -1.0, -6.0 }));
}

// Command-line tools exit 2 on bad options; a self-test that found no usable sweep must not
// look like one.
TEST (SweepSelfTest, ExitCodesKeepClearOfTheUsageCode)
{
    constexpr int usageExitCode = 2;
    const int expected[] = { 0, 1, 3, 4, 5 }; // pass, fail, then result codes 2, 3 and 4
    for (int code = 0; code <= 4; ++code)
    {
        SCOPED_TRACE ("result code " + std::to_string (code));
        EXPECT_EQ (selfTestExitCode (code), expected[code]);
        // Codes 2 to 4 move up by one, so none of them exits with the usage code.
        if (code >= 2)
        {
            EXPECT_NE (selfTestExitCode (code), usageExitCode);
        }
    }
}
