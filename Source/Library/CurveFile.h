#pragma once

#include "DeconvolutionResult.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** True when the file name has the extension ".orvcurve", letter case ignored. */
[[nodiscard]] bool isCurveFile (const juce::File& file);

/** The byte layout of a curve file: a 24-byte little-endian header (magic "ORVC",
    version 1, payload length N, 64-bit FNV-1a of the payload) followed by N bytes of
    JUCE's binary value tree of type "ORVCurve".

    Curve files arrive from other machines, so decoding treats every byte as hostile:
    the tree is walked and bounded before JUCE parses it, every length is checked
    against the bytes actually present, and a malformed file gives null with a reason.
*/
class CurveFile final
{
public:
    static constexpr const char* extension = ".orvcurve";
    static constexpr int headerSize = 24;
    static constexpr int version = 1;
    static constexpr juce::uint32 magic = 'O' | ('R' << 8) | ('V' << 16) | ((juce::uint32) 'C' << 24);

    /** Larger files are refused unread. The longest sweep the settings allow at 384 kHz
        gives about 32 MB; this leaves room for long command-line sweeps.
    */
    static constexpr juce::int64 maximumFileSize = 256 * 1024 * 1024;

    /** Nesting allowed in the value tree (ours uses 2) and in array values. */
    static constexpr int maximumNesting = 16;

    static constexpr int minimumHarmonicCount = 2;
    static constexpr int maximumHarmonicCount = 64;

    [[nodiscard]] static juce::uint64 fnv1a (const void* data, size_t numBytes);

    /** The "ORVCurve" tree of a result, properties and children in file order. */
    [[nodiscard]] static juce::ValueTree toValueTree (const DeconvolutionResult& result);

    /** Header plus payload for a serialised tree. */
    [[nodiscard]] static juce::MemoryBlock withHeader (const juce::MemoryBlock& payload);

    /** The complete bytes of the curve file of a result, or an empty block when the
        result could not be read back (see DeconvolutionResult::saveToFile).
    */
    [[nodiscard]] static juce::MemoryBlock encode (const DeconvolutionResult& result);

    /** Parses the complete bytes of a curve file. On failure returns null and, when
        problem is given, a one-line reason.
    */
    [[nodiscard]] static std::shared_ptr<DeconvolutionResult> decode (const void* data, size_t numBytes,
                                                                      juce::String* problem = nullptr);

    /** Reads a file (at most maximumFileSize bytes, regular files only) and decodes it.
        When bytes is given it receives the file's bytes as they were decoded.
    */
    [[nodiscard]] static std::shared_ptr<DeconvolutionResult>
        load (const juce::File& file, juce::String* problem = nullptr, juce::MemoryBlock* bytes = nullptr);

    /** True when the bytes hold exactly one well-formed binary value tree whose strings are
        valid UTF-8, whose counts fit the bytes present, whose property names are not
        repeated and whose nesting stays within maximumNesting, so that
        juce::ValueTree::readFromData reads exactly these bytes.
    */
    [[nodiscard]] static bool isWellFormedTree (const void* data, size_t numBytes);

    /** Builds a result from a parsed tree (then computes the spectra); null with a reason
        when a required field is missing or a property has the wrong kind.
    */
    [[nodiscard]] static std::shared_ptr<DeconvolutionResult> fromValueTree (const juce::ValueTree& tree,
                                                                             juce::String* problem = nullptr);
};
