#pragma once

#include <cmath>
#include <cstddef>

/** −200 dB stands for "no level": a magnitude floor, a missing harmonic. */
constexpr float noLevelDb = -200.0f;

/** Powers at or below this have no level. */
constexpr double quietestPower = 1e-30;

/** True for a level that stands for a magnitude; levels read between a point without a level
    and one with a level are interpolated up from −200 dB, so a dB short of it still counts
    as none.
*/
[[nodiscard]] constexpr bool hasLevel (float levelDb) { return levelDb > -199.0f; }

/** 10 log10 (power) above quietestPower, noLevelDb for the others. */
[[nodiscard]] inline float powerToDb (double power)
{
    return power > quietestPower ? (float) (10.0 * std::log10 (power)) : noLevelDb;
}


/** levels[i] = (float) (10 log10 (powers[i])) to the bit, as the C library's log10 gives it,
    for powers above 1e-30, and −200 (noLevelDb) for the others, in a fraction of the
    library's time. scratch holds count doubles; any thread may call it.

    The level is rounded to float, so an approximation within 1e-15 (relative) rounds to the
    same float as the library's value, itself within a few units in the last place, unless
    it lies within 2^-39 of a point halfway between two floats: about one value in 30000,
    which the library computes.
*/
void decibelsOfPowers (const double* powers, size_t count, double* scratch, float* levels);
