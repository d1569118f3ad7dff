/*
 * Works out where an axis puts its ticks and how their labels read. layoutTicks first tries decade
 * multiples on a logarithmic axis and falls back to 1-2-5 linear steps when fewer than two majors
 * land inside. tickLabelTexts picks the step that sets each label's decimals, and widestLabelWidth
 * measures the labels in a font.
 */
#include "Ticks.h"

#include <algorithm>
#include <cmath>

namespace cmp
{
Ticks layoutTicks (Lim limits, Scaling scaling, int lengthPixels, int spacingPixels)
{
    Ticks ticks;
    const double lo = limits.min, hi = limits.max;
    // Empty, reversed or non-finite limits give no ticks at all.
    if (! (hi > lo) || ! std::isfinite (lo) || ! std::isfinite (hi))
        return ticks;
    const auto length = std::max (lengthPixels, 1);
    // A millionth of slack at each end keeps ticks that land on a limit after float rounding.
    const auto inside = [&] (double v) { return v >= lo - std::abs (lo) * 1e-6 && v <= hi + std::abs (hi) * 1e-6; };

    if (scaling == Scaling::logarithmic && lo > 0.0)
    {
        const auto decades = std::log10 (hi / lo);
        const auto pixelsPerDecade = (double) length / decades;
        std::vector<int> multiples { 1 };
        // Example: 600 px over 20 Hz..20 kHz is 3 decades, 200 px each, so 1, 2 and 5 are majors
        // and the other multiples are minors, since 200 ≥ 30.
        if (pixelsPerDecade >= 400.0)
            multiples = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
        else if (pixelsPerDecade >= 120.0)
            multiples = { 1, 2, 5 };

        // Runs from the decade at or below lo to the one at or above hi, so partial decades at
        // both ends are covered; inside() drops what falls outside.
        for (auto d = (int) std::floor (std::log10 (lo)); d <= (int) std::ceil (std::log10 (hi)); ++d)
            for (int m = 1; m <= 9; ++m)
            {
                const auto v = m * std::pow (10.0, d);
                if (! inside (v))
                    continue;
                if (std::find (multiples.begin(), multiples.end(), m) != multiples.end())
                    ticks.major.push_back ((float) v);
                else if (pixelsPerDecade >= 30.0)
                    ticks.minor.push_back ((float) v);
            }
        // A narrow zoom such as 150..180 holds no decade multiple, so it falls through to linear
        // steps.
        if (ticks.major.size() >= 2)
            return ticks;
        ticks = {};
    }

    // Example: 500 px at 80 px spacing gives 6 steps; 0..100 gives raw 16.7, magnitude 10, norm
    // 1.67, step 20, so ticks at 0, 20, …, 100.
    const auto count = std::max (2, length / std::max (spacingPixels, 1));
    const auto raw = (hi - lo) / count;
    const auto magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    const auto norm = raw / magnitude;
    const auto step = (norm <= 1.0 ? 1.0 : norm <= 2.0 ? 2.0 : norm <= 5.0 ? 5.0 : 10.0) * magnitude;
    // At most 1000 majors.
    for (auto k = std::ceil (lo / step - 1e-6); k * step <= hi + step * 1e-6 && ticks.major.size() < 1000; k += 1.0)
        ticks.major.push_back ((float) (k * step));
    return ticks;
}

juce::String tickLabelText (float value, float step, Scaling scaling)
{
    const auto trimmed = [] (double v, int decimals)
    {
        auto s = juce::String (v, decimals);
        if (s.containsChar ('.'))
            s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
        // Rounding a small negative value can print "-0".
        if (s == "-0")
            s = "0";
        return s;
    };
    const auto decimalsFor = [] (double stepValue)
    { return stepValue > 0.0 ? juce::jlimit (0, 6, (int) -std::floor (std::log10 (stepValue) + 1e-9)) : 3; };

    if (scaling == Scaling::logarithmic || std::abs (value) >= 1000.0f)
    {
        if (std::abs (value) >= 1000.0f)
            return trimmed (value / 1000.0, decimalsFor (step / 1000.0)) + "k";
        return trimmed (value, decimalsFor (step));
    }
    return trimmed (value, decimalsFor (step));
}

juce::StringArray tickLabelTexts (const Ticks& ticks, Scaling scaling)
{
    // Without minor ticks (the linear fallback, or decades too narrow for minors) the labels take
    // the gap between the first two majors as their step.
    const auto labelScaling =
        scaling == Scaling::logarithmic && ticks.minor.empty() && ticks.major.size() >= 2 ? Scaling::linear : scaling;
    // Step 0 leaves decimalsFor at 3 decimals.
    const auto step =
        (labelScaling == Scaling::linear && ticks.major.size() >= 2) ? ticks.major[1] - ticks.major[0] : 0.0f;
    juce::StringArray labels;
    for (auto v : ticks.major)
        labels.add (tickLabelText (v, step, labelScaling));
    return labels;
}

int widestLabelWidth (const juce::StringArray& labels, const juce::Font& font)
{
    float w = 0.0f;
    for (const auto& s : labels)
        w = std::max (w, font.getStringWidthFloat (s));
    return (int) std::ceil (w);
}
} // namespace cmp
