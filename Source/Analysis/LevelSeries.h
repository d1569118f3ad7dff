#pragma once

#include "DeconvolutionResult.h"

#include <array>
#include <optional>
#include <vector>

/** A stepped-level series: one result per sweep level of one design, read at a chosen
    frequency and at the third-octave frequencies of the resolved band. Distortion against
    level, compression against the first (lowest) step, and the drive level at which the THD
    reaches 1, 3 and 10 %. Pure; any thread.

    A step keeps only its readings, not its result, so that a series of 64 long sweeps holds
    a few kilobytes.
*/
struct LevelSeries
{
    /** What one result reads at one fundamental frequency, by the distortion table's rule:
        order k on its own spectrum at k x f in percent of h1 at f.
    */
    struct Reading
    {
        double h1Db = 0.0; // the fundamental: the chain's gain for a linear chain, whatever the level
        std::array<double, 7> percent {}; // [2..6]; NaN where not counted
        double thdPercent = 0.0;
    };

    struct Step
    {
        double levelDbfs = 0.0; // the sweep's peak level
        bool clipped = false; // the recording reached full scale: its distortion is the input's
        Reading at; // at atHz
        std::vector<Reading> readings; // one per entry of frequencies
    };

    /** One step as the tables and the view show it at one frequency. */
    struct Point
    {
        double levelDbfs = 0.0;
        double h1Db = 0.0;
        double outDb = 0.0; // levelDbfs + h1Db: the fundamental's output level
        double compressionDb = 0.0; // h1Db against the first step's
        double thdPercent = 0.0;
        std::array<double, 7> percent {};
        bool clipped = false;
    };

    static constexpr std::array<double, 3> thdLimitsPercent { 1.0, 3.0, 10.0 };

    /** The drive level and the output level at each of thdLimitsPercent at one frequency;
        NaN where the series does not reach it.
    */
    struct MaxLevel
    {
        double frequencyHz = 0.0;
        std::array<double, 3> levelDbfs {};
        std::array<double, 3> outDb {};
    };

    static constexpr int maximumSteps = 64;

    double atHz = 1000.0;
    std::vector<double> frequencies; // third-octave frequencies, ascending
    double countedUpToHz = 0.0; // orders whose k x f lies above are not counted
    std::vector<Step> steps; // in the order measured, which is ascending level

    /** How many levels FROM, FROM + STEP, ... up to TO make (TO itself only when the steps land
        on it); 0 unless FROM < TO <= 0 and STEP > 0, all finite. May exceed maximumSteps.
    */
    [[nodiscard]] static int stepCount (double from, double step, double to);

    /** Those levels; nothing for a count of 0 or above maximumSteps. */
    [[nodiscard]] static std::optional<std::vector<double>> levels (double from, double step, double to);

    /** The names of the steps' curves without extension, "L-12.0dBFS": one decimal, more
        only where two levels would share a name.
    */
    [[nodiscard]] static juce::StringArray stepNames (const std::vector<double>& levels);

    /** The base-ten third-octave frequencies (1000 x 10^(n/10) Hz) from the low-frequency limit
        up to half the high-frequency limit, where the second harmonic is still resolved.
    */
    [[nodiscard]] static std::vector<double> thirdOctaveFrequencies (const DeconvolutionResult& result);

    /** Where orders stop being counted: the high-frequency limit, so that no order read
        inside the sweep's fade-out, where it reads low, enters the THD.
    */
    [[nodiscard]] static double countingLimitHz (const DeconvolutionResult& result);

    /** The reading of result at fundamentalHz: each order's level in the spectrum bin nearest
        to k x fundamentalHz (the bin the curves' reading picks), then
        DistortionTable::rowFromLevels with orders counted up to countedUpToHz.
    */
    [[nodiscard]] static Reading read (const DeconvolutionResult& result, double fundamentalHz, double countedUpToHz);

    /** An empty series reading at atHz and at the third-octave frequencies of design's band. */
    [[nodiscard]] static LevelSeries forDesign (const DeconvolutionResult& design, double atHz);

    /** Appends the step of result measured at levelDbfs, read at atHz and every frequency. */
    void add (const DeconvolutionResult& result, double levelDbfs);

    /** Every step at atHz (frequencyIndex < 0) or at frequencies[frequencyIndex]. */
    [[nodiscard]] std::vector<Point> points (int frequencyIndex = -1) const;

    /** The table of the highest levels: one row per entry of frequencies. Steps whose input
        clipped do not count.
    */
    [[nodiscard]] std::vector<MaxLevel> maxLevels() const;

    /** The lowest level at which thd reaches percent, linear in log(THD) against the level
        between the two steps around it; steps whose THD is NaN are passed over. NaN where the
        THD never reaches percent, or where the first step with a reading already exceeds it
        (the level lies below the series). levelsDbfs ascending, thd of the same length. With
        outDb (one per step), *outDbAt gets the output level at that point, linear between the
        same two steps.
    */
    [[nodiscard]] static double levelAtThd (const std::vector<double>& levelsDbfs, const std::vector<double>& thd,
                                            double percent, double* outDbAt = nullptr,
                                            const std::vector<double>* outDb = nullptr);

    enum class Stop
    {
        goOn,
        inputClipped, // its distortion is the input's: higher levels only clip harder
        thdAboveLimit
    };

    /** Whether a series ends after step: its input clipped, or its THD at atHz exceeds
        limitPercent (a step without a reading there goes on).
    */
    [[nodiscard]] static Stop stopAfter (const Step& step, double limitPercent);

    /** Whether two designs differ at most in their level, as the steps of one series do. */
    [[nodiscard]] static bool sameDesignApartFromLevel (const SweepParameters& a, const SweepParameters& b);
};
