/*
 * Keeps a running sum in double and a count of equal-length responses. add reports when N are in,
 * and takeMean divides the sum by the count and restarts.
 */
#include "PeriodAverager.h"

PeriodAverager::PeriodAverager (int n)
    : periods (std::max (1, n))
{
}

void PeriodAverager::setPeriods (int n)
{
    periods = std::max (1, n);
    reset();
}

void PeriodAverager::reset() { collected = 0; }

bool PeriodAverager::add (const std::vector<float>& response)
{
    // A length change drops the earlier periods, so this response starts a fresh sum instead of
    // being added to bins of another size.
    if (collected > 0 && response.size() != sum.size())
        reset();

    // Summed in double, so that the mean of many periods loses nothing to rounding.
    if (collected == 0)
        sum.assign (response.begin(), response.end());
    else
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += (double) response[i];

    return ++collected >= periods;
}

std::vector<float> PeriodAverager::takeMean()
{
    std::vector<float> mean;
    if (collected > 0)
    {
        mean.resize (sum.size());
        for (size_t i = 0; i < sum.size(); ++i)
            mean[i] = (float) (sum[i] / collected);
    }
    reset();
    return mean;
}
