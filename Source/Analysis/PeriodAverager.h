#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Synchronous averaging of consecutive sweep periods: the deconvolved responses (hFull,
    before it is cut) of N periods in a row are summed sample by sample, and their mean is
    cut into harmonics and transformed once. Deconvolution is linear, so this equals the
    analysis of the mean recording; uncorrelated noise falls by 10 log10(N) dB. One sum per
    period, one separation per result. Used on one thread (the engine's worker).
*/
class PeriodAverager final
{
public:
    /** periods: N, at least 1. */
    explicit PeriodAverager (int periods = 1);

    /** Sets N (at least 1) and restarts the average. */
    void setPeriods (int periods);

    /** Adds one period's response. A response whose length differs from the ones before
        restarts the average with it. True when this was the N-th: takeMean holds the mean.
    */
    bool add (const std::vector<float>& response);

    /** The mean of the periods added so far (empty without any); the average restarts. */
    [[nodiscard]] std::vector<float> takeMean();

    /** Drops the periods added so far, so a partial average is never delivered. */
    void reset();

    [[nodiscard]] int getPeriods() const { return periods; }
    [[nodiscard]] int getCollected() const { return collected; }

private:
    int periods = 1;
    int collected = 0;
    std::vector<double> sum; // kept between averages, so a run allocates it once

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PeriodAverager)
};
