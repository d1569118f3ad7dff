/*
 * Checks that a sweep and its inverse filter compress into one clean impulse. directConvolve gives
 * the full linear convolution in double precision. checkSweepPair finds the largest absolute
 * sample, compares its index with n - 1 and measures how far the peak stands above the RMS of
 * everything more than 8 samples away from it. runSweepSelfTest runs that check on one fixed 48
 * kHz sweep and saves the report and the convolution next to the executable. selfTestExitCode
 * shifts the setup failure codes past 2.
 */
#include "SweepSelfTest.h"

#include "CheckedFileWriter.h"
#include "WavFiles.h"

#include <cmath>
#include <sstream>

std::vector<double> directConvolve (const float* x, int nx, const float* h, int nh)
{
    if (nx <= 0 || nh <= 0)
        return {};

    // Full linear length: 23999 samples each way give 47997 outputs, all starting at zero for the
    // accumulation below.
    std::vector<double> y ((size_t) (nx + nh - 1), 0.0);
    std::vector<double> hd (h, h + nh); // widened once so the inner loop vectorises

    for (int a = 0; a < nx; ++a)
    {
        // Silent input samples add nothing, so the whole row is skipped; this makes the leading
        // and trailing silence cheap.
        if (x[a] == 0.0f)
            continue;

        const double xa = x[a];
        // Sample a scales the whole of h into y starting at offset a, which is what makes y[a + k]
        // the sum over all a and k.
        double* out = y.data() + a;
        const double* in = hd.data();
        for (int k = 0; k < nh; ++k)
            out[k] += xa * in[k];
    }

    return y;
}

int runSweepSelfTest (juce::String& report, std::vector<float>& convolution, juce::String* writeProblem)
{
    if (writeProblem != nullptr)
        writeProblem->clear();

    auto p = defaultParameters();
    p.sweepType = FarinaEss;
    p.startFrequencyHz = 20.0;
    p.endFrequencyHz = 20000.0;
    p.sweepTimeSec = 0.5;
    p.preSilenceSec = (double) 0.05f;
    p.postSilenceSec = (double) 0.05f;
    p.fadeInSec = 0.05;
    p.fadeOutSec = 0.01;
    p.irWindowFadeSec = 0.005;
    p.fadeShape = Tukey;
    p.levelDbfs = -3.0;
    p.sampleRate = 48000.0;
    p.bitDepth = 24;

    const auto code = checkSweepPair (SweepGenerator::generate (p), report, convolution);
    // A failed check (code 1) still writes its report and convolution; only setup failures (2 to
    // 4) return before anything is written.
    if (code > 1)
        return code;

    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                            .getParentDirectory()
                            .getChildFile ("testResult");
    // Each write runs only if the one before it succeeded, so written ends up holding the first
    // failure.
    auto written = folder.createDirectory();
    if (written.wasOk())
        written = CheckedFileWriter::writeText (folder.getChildFile ("conv_report.txt"), report);
    if (written.wasOk())
        written = writeMonoFloatWav (folder.getChildFile ("conv_result.wav"), convolution.data(),
                                     (int) convolution.size(), 48000.0);
    if (written.failed() && writeProblem != nullptr)
        *writeProblem = folder.getFullPathName() + ": " + written.getErrorMessage();

    return code;
}

int checkSweepPair (const SweepGenerator::GeneratedSweeps& g, juce::String& report, std::vector<float>& convolution)
{
    if (g.sweep.getNumChannels() < 1 || g.sweep.getNumSamples() == 0 || g.inverse.getNumChannels() < 1
        || g.inverse.getNumSamples() == 0)
        return 2;

    const auto n = g.sweepSamples;
    if (n <= 0)
        return 3;

    // Only the active part of the sweep is used, skipping its pre-silence, with the first n
    // inverse samples. Both inputs being n long puts a perfect inversion at the centre index n -
    // 1.
    const auto y =
        directConvolve (g.sweep.getReadPointer (0) + g.preSilenceSamples, n, g.inverse.getReadPointer (0), n);
    const auto length = (int) y.size();

    int peak = -1;
    double peakValue = 0.0;
    for (int i = 0; i < length; ++i)
        if (std::abs (y[(size_t) i]) > peakValue)
        {
            peakValue = std::abs (y[(size_t) i]);
            peak = i;
        }
    // Reached only when every sample is exactly zero, because the peak must strictly exceed 0.
    if (peak < 0)
        return 4;

    // Everything but the peak and 8 samples each side counts as leakage.
    int count = 0;
    double sumSquares = 0.0, secondValue = 0.0;
    for (int i = 0; i < length; ++i)
        if (std::abs (i - peak) > 8)
        {
            ++count;
            sumSquares += y[(size_t) i] * y[(size_t) i];
            secondValue = std::max (secondValue, std::abs (y[(size_t) i]));
        }
    // With no samples outside the window, a tiny RMS stands in, so the ratio stays finite and
    // large.
    const auto rms = count > 0 ? std::sqrt (sumSquares / count) : 1e-12;
    const auto snrDb = peakValue > 0.0 ? 20.0 * std::log10 (peakValue / rms) : 20.0 * std::log10 (1.0);

    const auto expected = n - 1;
    const auto peakError = peak - expected;
    // Zero tolerance: the peak must land exactly on n - 1, e.g. 23998 for n = 23999.
    const int tolerance = 0;
    const bool indexOk = std::abs (peakError) <= tolerance;
    const bool isolationOk = snrDb > 30.0;

    std::ostringstream text;
    text << std::boolalpha;
    text << "N_sweep=" << n << " convLen=" << length << "\n";
    text << "peakIdx=" << peak << " expected=" << expected << " peakError=" << peakError << " tolerance=" << tolerance
         << " peakVal=" << peakValue << " secondVal=" << secondValue << "\n";
    text << "indexOk=" << indexOk << " isolationOk=" << isolationOk << "\n";
    text << "snrDb=" << snrDb << "\n";
    text << "Conv around peak (index:value)\n";
    // The ±16 sample listing is clipped at both ends of the convolution.
    for (int i = std::max (peak - 16, 0); i <= std::min (peak + 16, length - 1); ++i)
        text << i << ":" << y[(size_t) i] << "\n";

    report = juce::String (juce::CharPointer_UTF8 (text.str().c_str()));
    convolution.assign (y.begin(), y.end());
    return indexOk && isolationOk ? 0 : 1;
}

// Maps 2, 3 and 4 to 3, 4 and 5; codes 0 and 1 pass through unchanged.
int selfTestExitCode (int resultCode) { return resultCode >= 2 ? resultCode + 1 : resultCode; }
