#include "PeriodAverager.h"

PeriodAverager::PeriodAverager (const SweepGenerator::GeneratedSweeps& s, int n)
    : sweeps (s)
    , periods (std::max (1, n))
{
}

void PeriodAverager::reset()
{
    collected = 0;
    sum.clear();
    latest.reset();
}

std::shared_ptr<const DeconvolutionResult> PeriodAverager::add (std::shared_ptr<const DeconvolutionResult> result)
{
    if (result == nullptr)
        return nullptr;
    if (periods == 1)
        return result;

    if (collected > 0 && result->hFull.size() != sum.size())
        reset();
    if (collected == 0)
        sum.assign (result->hFull.size(), 0.0);

    // Summed in double, so that the mean of many periods loses nothing to rounding.
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] += (double) result->hFull[i];
    latest = std::move (result);

    if (++collected < periods)
        return nullptr;

    auto averaged = std::make_shared<DeconvolutionResult>();
    averaged->linearPeakIndex = latest->linearPeakIndex;
    averaged->sampleRateHz = latest->sampleRateHz;
    averaged->isAmplitudeCalibration = latest->isAmplitudeCalibration;
    averaged->autoScaleViews = latest->autoScaleViews;
    averaged->sweepTotalSamples = latest->sweepTotalSamples;
    averaged->parameters = latest->parameters;
    averaged->hFull.resize (sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        averaged->hFull[i] = (float) (sum[i] / periods);

    // The periods were already scaled by the calibration gain, so their mean carries it too.
    DeconvolutionAnalysis::separateHarmonics (*averaged, sweeps);
    averaged->computeHarmonicSpectra();

    reset();
    return averaged;
}
