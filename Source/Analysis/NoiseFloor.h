#pragma once

#include "DeconvolutionResult.h"

#include <vector>

/** The noise that a result's harmonic curves read, estimated from a stretch of hFull that
    holds no impulse, so that a harmonic lying on it can be told from distortion. No GUI here.

    The stretch lies before the harmonic impulses, as long as the h2 window and faded like
    it, and goes through the same transform, so a chain without distortion reads on its h2
    curve what the floor shows. The floor is power-averaged over a sixth of an octave (not
    inside the sweep's fade-out, where the noise falls too steeply): it stands for the level
    the noise reads at, not for one draw of it.
*/
struct NoiseFloor
{
    std::vector<float> frequencies; // Hz, ascending
    std::vector<float> magnitudesDb; // 0 dB = unit gain, as the harmonic curves

    [[nodiscard]] bool empty() const { return frequencies.empty() || frequencies.size() != magnitudesDb.size(); }

    /** The level at the point nearest to frequencyHz; noLevelDb beyond half a bin outside
        the floor's range, where the stretch does not hold all of the noise.
    */
    [[nodiscard]] float levelAt (double frequencyHz) const;
    /** The same for frequencies read in ascending order, searching from where the last one
        was found (levelAtAscending).
    */
    [[nodiscard]] float levelAt (double frequencyHz, size_t& from) const;

    /** Where the noise is read: [left, right) of hFull. It ends halfway between the h6 and
        h7 impulses, where an h6 window cut like those of h2..h5 would begin, and is as long
        as the h2 window. right is not above left when the result has no h2 window or the
        stretch would begin before hFull does.
    */
    [[nodiscard]] static ExtractionWindow stretch (const DeconvolutionResult& result);

    /** The lowest frequency whose noise the whole stretch holds. At a point n before the
        linear impulse the deconvolved noise holds only the frequencies the inverse filter
        has already swept through: above f1 exp(R (c1 - n - pre) / (T fs)), k f1 at the
        impulse of order k.
    */
    [[nodiscard]] static double lowestFrequency (const DeconvolutionResult& result, const ExtractionWindow& stretch);

    /** The floor from lowestFrequency up to the band's end (the sample rate's half at most);
        empty when there is no stretch.
    */
    [[nodiscard]] static NoiseFloor compute (const DeconvolutionResult& result);

    /** Frees what the calling thread keeps for making floors: its transform plans and buffers.
        A thread of the program's own that made floors calls it before it ends. Kept until
        the thread exits, they would be freed after its juce::Thread counts as ended, under
        JUCE's plan lock, which a program on its way out may already be destroying.
    */
    static void releaseThreadWork();

    static constexpr double smoothingOctaves = 1.0 / 6.0;
};
