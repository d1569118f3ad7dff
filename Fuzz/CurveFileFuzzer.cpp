#include "CurveFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/*  Input: one mode byte, then the data.
    Even mode byte: the data is a whole curve file (header, hash, payload).
    Odd mode byte:  the data is a payload; a correct header is put in front of it, so
                    mutations get past the hash and reach the value-tree checks and
                    the field rules.
*/

namespace
{
/** A JUCE assertion means malformed bytes got past our checks into JUCE's reader. */
class AssertionTrap final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
        {
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
            std::abort();
        }
    }
};

template <typename T>
bool sameBytes (const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0);
}

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "curve file invariant broken: %s\n", what);
        std::abort();
    }
}

// Whatever loads must be writable and must read back unchanged.
void checkRoundTrip (const DeconvolutionResult& r)
{
    require (r.harmonicSpectra.size() == r.harmonicIrs.size(), "one spectrum per IR");
    for (size_t k = 1; k < r.harmonicIrs.size(); ++k)
        require (r.harmonicSpectra[k].size() >= 2 * r.harmonicIrs[k].size(), "spectrum holds its IR");
    for (const auto& w : r.windows)
        require (w.left >= 0 && w.right <= (int) r.hFull.size() && w.center >= 0 && w.center <= (int) r.hFull.size(),
                 "windows inside hFull");

    const auto bytes = CurveFile::encode (r);
    require (! bytes.isEmpty(), "a loaded result can be saved");

    const auto again = CurveFile::decode (bytes.getData(), bytes.getSize());
    require (again != nullptr, "a saved result loads");
    require (sameBits (again->sampleRateHz, r.sampleRateHz), "sampleRateHz");
    require (again->linearPeakIndex == r.linearPeakIndex, "linearPeakIndex");
    require (again->sweepTotalSamples == r.sweepTotalSamples, "sweepTotalSamples");
    require (sameBytes (again->hFull, r.hFull), "hFull");
    require (again->harmonicIrs.size() == r.harmonicIrs.size(), "harmonicCount");
    for (size_t k = 0; k < r.harmonicIrs.size(); ++k)
    {
        require (sameBytes (again->harmonicIrs[k], r.harmonicIrs[k]), "IRs");
        require (sameBytes (again->harmonicSpectra[k], r.harmonicSpectra[k]), "spectra");
    }
    require (again->windows == r.windows, "windows");

    const auto& p = r.parameters;
    const auto& q = again->parameters;
    require (p.sweepType == q.sweepType && p.fadeShape == q.fadeShape, "sweep type and fade shape");
    require (sameBits (p.startFrequencyHz, q.startFrequencyHz) && sameBits (p.endFrequencyHz, q.endFrequencyHz)
                 && sameBits (p.sweepTimeSec, q.sweepTimeSec) && sameBits (p.preSilenceSec, q.preSilenceSec)
                 && sameBits (p.postSilenceSec, q.postSilenceSec) && sameBits (p.fadeInSec, q.fadeInSec)
                 && sameBits (p.fadeOutSec, q.fadeOutSec) && sameBits (p.irWindowFadeSec, q.irWindowFadeSec)
                 && sameBits (p.levelDbfs, q.levelDbfs) && sameBits (p.sampleRate, q.sampleRate),
             "sweep parameters");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: JUCE may log while static objects are torn down at exit.
    static auto* trap = new AssertionTrap();
    juce::Logger::setCurrentLogger (trap);

    if (size == 0)
        return 0;

    const auto* body = data + 1;
    const auto bodySize = size - 1;

    std::shared_ptr<DeconvolutionResult> result;
    if ((data[0] & 1) == 0)
    {
        result = CurveFile::decode (body, bodySize);
    }
    else
    {
        const auto file = CurveFile::withHeader (juce::MemoryBlock (body, bodySize));
        result = CurveFile::decode (file.getData(), file.getSize());
    }

    if (result != nullptr)
        checkRoundTrip (*result);

    return 0;
}
