#pragma once

#include <cstddef>

/** levels[i] = (float) (10 log10 (powers[i])) to the bit, as the C library's log10 gives it,
    for powers above 1e-30, and −200 (noLevelDb) for the others, in a fraction of the
    library's time. scratch holds count doubles; any thread may call it.

    The level is rounded to float, so an approximation within 1e-15 (relative) rounds to the
    same float as the library's value, itself within a few units in the last place, unless
    it lies within 2^-39 of a point halfway between two floats: about one value in 30000,
    which the library computes.
*/
void decibelsOfPowers (const double* powers, size_t count, double* scratch, float* levels);
