#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

/** Simulated chains with known answers: a linear chain applied exactly in the frequency
    domain, and a memoryless polynomial chain y = Σ a_n·x^n (coefficients[0] is a1) with a
    delay and optional white noise, with the closed-form harmonic amplitudes it produces for a
    sine.
*/
namespace chain
{
/** x through a linear chain of frequency response H, exactly in the frequency domain
    (zero-padded to twice the length, so nothing wraps), cut back to x's length.
*/
inline std::vector<float> filtered (const std::vector<float>& x, const std::function<std::complex<double> (double)>& H,
                                    double sampleRate)
{
    const auto order = (int) std::ceil (std::log2 (2.0 * (double) x.size()));
    const auto M = 1 << order;
    std::vector<float> buffer ((size_t) (2 * M), 0.0f);
    std::copy (x.begin(), x.end(), buffer.begin());

    juce::dsp::FFT fft (order);
    fft.performRealOnlyForwardTransform (buffer.data());
    for (int k = 0; k <= M / 2; ++k)
    {
        const auto y =
            std::complex<double> (buffer[(size_t) (2 * k)], buffer[(size_t) (2 * k + 1)]) * H (k * sampleRate / M);
        buffer[(size_t) (2 * k)] = (float) y.real();
        buffer[(size_t) (2 * k + 1)] = (float) y.imag();
    }
    fft.performRealOnlyInverseTransform (buffer.data());
    return { buffer.begin(), buffer.begin() + (long) x.size() };
}

inline std::vector<float> apply (const float* x, int n, const std::vector<double>& coefficients, int delay = 0,
                                 double noiseRms = 0.0, int extraSamples = 0, unsigned seed = 1)
{
    std::vector<float> y ((size_t) (n + delay + extraSamples), 0.0f);
    std::mt19937 rng (seed);
    std::normal_distribution<double> noise (0.0, noiseRms > 0.0 ? noiseRms : 1.0);

    for (size_t i = 0; i < y.size(); ++i)
    {
        const auto src = (int) i - delay;
        double out = 0.0;
        if (src >= 0 && src < n)
        {
            const double v = x[src];
            double power = v;
            for (auto a : coefficients)
            {
                out += a * power;
                power *= v;
            }
        }
        if (noiseRms > 0.0)
            out += noise (rng);
        y[i] = (float) out;
    }
    return y;
}

inline double binomial (int n, int k)
{
    double r = 1.0;
    for (int i = 1; i <= k; ++i)
        r = r * (n - k + i) / i;
    return r;
}

/** Amplitude of harmonic m at the output for an input sine of amplitude A, from the
    power-reduction identity cos^n = 2^(1-n) Σ C(n, j) cos((n-2j)θ) + the DC term.
*/
inline double harmonicAmplitude (const std::vector<double>& coefficients, double A, int m)
{
    double c = 0.0;
    for (int n = 1; n <= (int) coefficients.size(); ++n)
        if (n >= m && (n - m) % 2 == 0)
            c += coefficients[(size_t) (n - 1)] * std::pow (A, n) * std::pow (2.0, 1 - n) * binomial (n, (n - m) / 2);
    return c;
}

/** Level of order k as the plot reads it: 0 dB is the sweep's own amplitude. */
inline double theoryLevelDb (const std::vector<double>& coefficients, double A, int k)
{
    return 20.0 * std::log10 (std::abs (harmonicAmplitude (coefficients, A, k)) / A);
}
} // namespace chain
