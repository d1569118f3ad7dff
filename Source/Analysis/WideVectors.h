#pragma once

/** The loops over every point of a result (decibels, frequencies, min/max summaries) are
    written so that the compiler turns them into vector code. The baseline x86-64 build may
    only assume 4-wide SSE2; a processor with AVX2 and FMA runs the same loops 8 wide in about
    a third of the time. ORV_WIDE_VECTORS compiles a function for those units as well (no
    global flags, nothing changes for the rest of the program), wideVectorsAvailable() says
    whether this processor has them, and ORV_INLINE_LOOP puts a loop's body into both builds.
    ORV_HAS_WIDE_VECTORS is 1 where this is done (x86-64 with GCC or Clang, where the SSE2
    and AVX intrinsics of <immintrin.h> may be used); elsewhere the plain loops run.

    The choice is made in the program, not by the loader (no ifunc), so that a sanitized
    build, whose runtime is not ready when the loader resolves symbols, runs it too.
*/

#include <atomic>

/** Whether the wide builds may run where the processor has the units: the tests turn them
    off to check the narrow builds on any machine.
*/
[[nodiscard]] inline std::atomic<bool>& wideVectorsAllowed()
{
    static std::atomic<bool> allowed { true };
    return allowed;
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
    #define ORV_HAS_WIDE_VECTORS 1
    #define ORV_WIDE_VECTORS __attribute__ ((target ("avx2,fma")))
    #define ORV_INLINE_LOOP __attribute__ ((always_inline)) inline

[[nodiscard]] inline bool wideVectorsAvailable()
{
    // The compiler's check also asks whether the system saves the wide registers.
    static const bool available = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return available && wideVectorsAllowed().load (std::memory_order_relaxed);
}
#else
    #define ORV_HAS_WIDE_VECTORS 0
    #define ORV_WIDE_VECTORS
    #define ORV_INLINE_LOOP inline

[[nodiscard]] inline bool wideVectorsAvailable() { return false; }
#endif
