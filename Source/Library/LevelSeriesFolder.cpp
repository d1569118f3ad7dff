/*
 * Reads a folder's direct curve files one at a time into a single level series. The first readable
 * curve fixes the design and sample rate, and every later curve must match both apart from its
 * level. Each curve is added as a step at its own level. The steps are then sorted by level, and
 * any repeated level rejects the whole folder.
 */
#include "LevelSeriesFolder.h"

#include "CurveFile.h"

#include <algorithm>

namespace LevelSeriesFolder
{
std::optional<LevelSeries> load (const juce::File& folder, double atHz, juce::String& problem)
{
    auto files = folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*");
    // Files that do not pass isCurveFile are dropped before the counts are checked, so a folder
    // with two curves and one other file still passes.
    files.removeIf ([] (const juce::File& f) { return ! isCurveFile (f); });
    if (files.size() < 2)
    {
        problem = folder.getFullPathName() + " holds fewer than two curve files";
        return std::nullopt;
    }
    if (files.size() > LevelSeries::maximumSteps)
    {
        problem =
            folder.getFullPathName() + " holds more than " + juce::String (LevelSeries::maximumSteps) + " curve files";
        return std::nullopt;
    }

    std::optional<LevelSeries> series;
    SweepParameters design;
    double rate = 0.0;
    for (const auto& file : files)
    {
        juce::String why;
        const auto result = CurveFile::load (file, &why);
        if (result == nullptr)
        {
            problem = file.getFullPathName() + " is not a valid curve file: " + why;
            return std::nullopt;
        }

        if (! series)
        {
            series = LevelSeries::forDesign (*result, atHz);
            design = result->parameters;
            rate = result->sampleRateHz;
        }
        else if (! LevelSeries::sameDesignApartFromLevel (design, result->parameters) || result->sampleRateHz != rate)
        {
            problem = file.getFileName() + " differs from " + files[0].getFileName()
                      + " in more than the sweep level: not a level series";
            return std::nullopt;
        }
        series->add (*result, result->parameters.levelDbfs);
    }

    auto& steps = series->steps;
    // Sorting puts equal levels next to each other, so one pass over neighbours finds every
    // duplicate: levels -20, -10, -20 sort to -20, -20, -10 and fail at the second step.
    std::sort (steps.begin(), steps.end(),
               [] (const LevelSeries::Step& a, const LevelSeries::Step& b) { return a.levelDbfs < b.levelDbfs; });
    for (size_t i = 1; i < steps.size(); ++i)
        if (steps[i].levelDbfs == steps[i - 1].levelDbfs)
        {
            problem = "two curves in " + folder.getFullPathName() + " were measured at "
                      + juce::String (steps[i].levelDbfs, 1) + " dBFS: not a level series";
            return std::nullopt;
        }
    return series;
}
} // namespace LevelSeriesFolder
