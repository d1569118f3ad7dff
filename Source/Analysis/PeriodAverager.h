#pragma once

#include "DeconvolutionAnalysis.h"

#include <memory>
#include <vector>

/** Synchronous averaging of consecutive sweep periods: the results of N periods in a row
    become one result whose hFull is their sample-by-sample mean, cut into harmonics and
    transformed exactly as a capture is. Deconvolution is linear, so this equals the analysis
    of the mean recording; uncorrelated noise falls by 10 log10(N) dB.

    Used on one thread (the message thread in the command-line tool). A result whose hFull
    does not match the length of the ones before starts a new average.
*/
class PeriodAverager final
{
public:
    /** sweeps: the pair the periods were analysed with; periods: N, at least 1. */
    PeriodAverager (const SweepGenerator::GeneratedSweeps& sweeps, int periods);

    /** Adds one period's result. Returns the averaged result when this was the N-th, else
        null; with N = 1 every result comes back unchanged.
    */
    [[nodiscard]] std::shared_ptr<const DeconvolutionResult> add (std::shared_ptr<const DeconvolutionResult> result);

    /** Drops the periods added so far, so a partial average is never delivered. */
    void reset();

    [[nodiscard]] int getPeriods() const { return periods; }
    [[nodiscard]] int getCollected() const { return collected; }

private:
    SweepGenerator::GeneratedSweeps sweeps;
    int periods = 1;
    int collected = 0;
    std::vector<double> sum;
    std::shared_ptr<const DeconvolutionResult> latest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeriodAverager)
};
