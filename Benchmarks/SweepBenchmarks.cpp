/*
 * Times sweep generation in milliseconds in two cases: the default parameters, and a five-second
 * Novak sweep at 192 kHz with no fade-out. DoNotOptimize keeps each generated result from being
 * optimised away.
 */
#include "SweepGenerator.h"

#include <benchmark/benchmark.h>

static void BM_GenerateDefaultFarina (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (SweepGenerator::generate (defaultParameters()));
}
BENCHMARK (BM_GenerateDefaultFarina)->Unit (benchmark::kMillisecond);

static void BM_GenerateLongNovak (benchmark::State& state)
{
    auto p = defaultParameters();
    p.sweepType = NovakSss;
    p.fadeOutSec = 0.0;
    p.sweepTimeSec = 5.0;
    p.sampleRate = 192000.0;
    for (auto _ : state)
        benchmark::DoNotOptimize (SweepGenerator::generate (p));
}
BENCHMARK (BM_GenerateLongNovak)->Unit (benchmark::kMillisecond);
