#pragma once

#include "SweepGenerator.h"

#include <vector>

/** Generates a fixed Farina sweep, convolves it directly with its own inverse and checks
    for one clean impulse exactly at n - 1. Returns 0 pass, 1 fail, 2 no sweep or inverse
    data, 3 no active samples, 4 no peak. Writes "conv_report.txt" and "conv_result.wav" to
    "testResult" next to the executable through the checked writer; when that fails and
    writeProblem is given, it receives the reason (empty otherwise).
    The direct convolution costs n² multiply-adds (n = 23999): a fraction of a second.
*/
int runSweepSelfTest (juce::String& report, std::vector<float>& convolution, juce::String* writeProblem = nullptr);

/** The process exit code for a result code of runSweepSelfTest: 0 pass, 1 fail, and 3 to 5 for
    result codes 2 to 4 (no usable sweep), so that none reads as the usage code 2 of kalvor.
*/
int selfTestExitCode (int resultCode);

/** The check behind runSweepSelfTest, for any pair: convolves its active sweep with its
    inverse and grades the impulse. Writes no files.
*/
int checkSweepPair (const SweepGenerator::GeneratedSweeps& pair, juce::String& report, std::vector<float>& convolution);

/** Full linear convolution by direct summation in double precision; zero samples of x
    are skipped.
*/
std::vector<double> directConvolve (const float* x, int nx, const float* h, int nh);
