/*
 * Reads and writes the curve file format: a 24-byte little-endian header (magic, version, payload
 * length, FNV-1a hash of the payload) followed by a juce::ValueTree in JUCE's binary form. The
 * tree holds the rates and counts, the sample arrays as raw float blobs, the extraction windows
 * and the sweep parameters. encode refuses any result that decode would reject. Reading runs load
 * (regular file, size limit), then decode (header, length, hash), then TreeScanner (structure,
 * before JUCE's reader ever sees the bytes), then fromValueTree (kinds, ranges, clamping), and
 * finally computes the harmonic spectra. Failures return null and, when asked, a reason text.
 */
#include "CurveFile.h"

#include "CheckedFileWriter.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>
#include <string_view>

namespace
{
// These strings are the names stored in the files; changing one makes existing files unreadable.
const juce::Identifier curveType ("ORVCurve");
const juce::Identifier windowsType ("ExtractionWindows");
const juce::Identifier windowType ("Window");
const juce::Identifier parametersType ("SweepParameters");

const juce::Identifier sampleRateHzId ("sampleRateHz");
const juce::Identifier linearPeakIndexId ("linearPeakIndex");
const juce::Identifier sweepTotalSamplesId ("sweepTotalSamples");
const juce::Identifier harmonicCountId ("harmonicCount");
const juce::Identifier hFullId ("hFull");
const juce::Identifier leftId ("left");
const juce::Identifier centerId ("center");
const juce::Identifier rightId ("right");

// irId (1) gives "IR1". Index 0 is never written or read.
juce::Identifier irId (int index) { return "IR" + juce::String (index); }

//==============================================================================
// Markers of juce::var's binary stream format.
enum VarMarker
{
    // The values must equal the marker bytes juce::var writes, or TreeScanner would reject genuine
    // files.
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8,
    markerUndefined = 9
};

/** Walks JUCE's binary value-tree format without building anything. JUCE's own reader
    trusts its counts (it reserves storage for any child count and loops over any
    property count) and has no depth limit, so nothing reaches it unchecked.
*/
class TreeScanner
{
public:
    // Reads forward from position. After a false return, position is left wherever the check
    // stopped and the scanner is not used again.
    TreeScanner (const juce::uint8* d, size_t n)
        : data (d)
        , size (n)
    {
    }

    // A tree followed by extra bytes is rejected, so the whole payload must be exactly one tree.
    bool scanWholeTree() { return tree (0) && position == size; }

private:
    const juce::uint8* data;
    size_t size;
    size_t position = 0;

    // Cannot underflow: position only moves past bytes whose presence has already been checked.
    size_t remaining() const { return size - position; }

    bool readByte (juce::uint8& b)
    {
        if (position >= size)
            return false;
        b = data[position++];
        return true;
    }

    // Only values JUCE writes: up to 4 little-endian bytes, magnitude within int.
    bool readCompressedInt (int& value)
    {
        juce::uint8 sizeByte = 0;
        if (! readByte (sizeByte))
            return false;

        const auto numBytes = (size_t) (sizeByte & 0x7f);
        if (numBytes > 4 || numBytes > remaining())
            return false;

        juce::uint32 magnitude = 0;
        for (size_t i = 0; i < numBytes; ++i)
            magnitude |= (juce::uint32) data[position + i] << (8 * i);
        position += numBytes;

        // Magnitudes above INT_MAX are refused, so the negation below cannot overflow.
        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    // Checks only the length pattern: the lead byte gives the number of continuation bytes, and
    // each must match 10xxxxxx. For example, a lead 0xE2 needs two such bytes.
    static bool isValidUtf8 (const juce::uint8* s, size_t n)
    {
        for (size_t i = 0; i < n;)
        {
            const auto lead = s[i];
            size_t extra = 0;
            if (lead < 0x80)
                extra = 0;
            else if ((lead & 0xe0) == 0xc0)
                extra = 1;
            else if ((lead & 0xf0) == 0xe0)
                extra = 2;
            else if ((lead & 0xf8) == 0xf0)
                extra = 3;
            else
                return false;

            // Written as n - i - 1 rather than i + extra >= n so nothing can wrap; n - i - 1 is
            // never negative because i < n.
            if (extra > n - i - 1)
                return false;
            for (size_t k = 1; k <= extra; ++k)
                if ((s[i + k] & 0xc0) != 0x80)
                    return false;
            i += extra + 1;
        }
        return true;
    }

    // A zero-terminated name or type: not empty, valid UTF-8, terminator present.
    bool name (std::string_view* text = nullptr)
    {
        const auto* start = data + position;
        // The search is bounded by remaining(), so a name without a terminator fails instead of
        // running past the data. At the very end, remaining() is 0 and memchr finds nothing.
        const auto* end = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));
        if (end == nullptr || end == start || ! isValidUtf8 (start, (size_t) (end - start)))
            return false;
        if (text != nullptr)
            *text = std::string_view (reinterpret_cast<const char*> (start), (size_t) (end - start));
        position += (size_t) (end - start) + 1;
        return true;
    }

    // A value is a compressed size followed by that many bytes: one marker byte and the body. For
    // example, an int is size 5, marker 1 and 4 bytes.
    bool value (int depth)
    {
        int numBytes = 0;
        if (! readCompressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
            return false;
        if (numBytes == 0)
            return true; // a void var

        // Safe to read here: numBytes is at least 1 and no larger than remaining().
        const auto* body = data + position + 1;
        const auto bodySize = (size_t) numBytes - 1;
        const auto marker = data[position];

        switch (marker)
        {
            case markerInt:
                if (bodySize != 4)
                    return false;
                break;
            case markerInt64:
            case markerDouble:
                if (bodySize != 8)
                    return false;
                break;
            case markerBoolTrue:
            case markerBoolFalse:
            case markerUndefined:
                if (bodySize != 0)
                    return false;
                break;
            case markerString:
                // JUCE writes the UTF-8 bytes and one terminating zero.
                if (bodySize == 0 || body[bodySize - 1] != 0 || std::memchr (body, 0, bodySize - 1) != nullptr
                    || ! isValidUtf8 (body, bodySize - 1))
                    return false;
                break;
            case markerBinary:
                // Binary data of any length is accepted, including empty.
                break;
            case markerArray:
            {
                // Arrays count toward the same nesting limit as trees, so deep arrays inside a
                // property are refused like deep trees.
                if (depth >= CurveFile::maximumNesting)
                    return false;
                TreeScanner inner (body, bodySize);
                int count = 0;
                // Each element takes at least one byte (its size), so a count above the bytes left
                // cannot be genuine.
                if (! inner.readCompressedInt (count) || count < 0 || (size_t) count > inner.remaining())
                    return false;
                for (int i = 0; i < count; ++i)
                    if (! inner.value (depth + 1))
                        return false;
                // The elements must fill the body exactly.
                if (inner.remaining() != 0)
                    return false;
                break;
            }
            default:
                return false;
        }

        // The value is consumed only once it has passed every check.
        position += (size_t) numBytes;
        return true;
    }

    bool tree (int depth)
    {
        // depth may equal maximumNesting here, while an array at that depth is already refused.
        if (depth > CurveFile::maximumNesting || ! name())
            return false;

        // Each property takes at least 3 bytes (a one-letter name, its zero, a void
        // value) and each child at least 4, so counts above these cannot be genuine.
        int numProperties = 0;
        if (! readCompressedInt (numProperties) || numProperties < 0 || (size_t) numProperties > remaining() / 3)
            return false;
        // JUCE writes each name once; a repeated one makes JUCE's reader compare the two
        // values, which for empty binary values passes null to memcmp.
        std::set<std::string_view> names;
        for (int i = 0; i < numProperties; ++i)
        {
            std::string_view propertyName;
            // A repeated property name fails the scan, so only the first-seen names are accepted.
            if (! name (&propertyName) || ! names.insert (propertyName).second || ! value (depth))
                return false;
        }

        int numChildren = 0;
        // A minimal child is a one-letter type, its zero, and one-byte property and child counts
        // of 0, which makes the bound of 4 bytes each.
        if (! readCompressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > remaining() / 4)
            return false;
        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }
};

//==============================================================================
void setProblem (juce::String* problem, const juce::String& text)
{
    // A null problem pointer means the caller does not want the reason text.
    if (problem != nullptr)
        *problem = text;
}

juce::var floatsToVar (const std::vector<float>& samples)
{
    // Little-endian IEEE-754, which is the memory layout on every platform we build for.
    static_assert (sizeof (float) == 4);
    // The floats are stored as their raw bytes, and readFloats copies them back the same way.
    return juce::var (juce::MemoryBlock (samples.data(), samples.size() * sizeof (float)));
}

// missing is kept apart from wrongKind so that an absent key leaves the caller's default in place,
// while a key of another type is an error.
enum class Read
{
    missing,
    ok,
    wrongKind
};

Read readDouble (const juce::ValueTree& tree, const juce::Identifier& id, double& value)
{
    const auto* v = tree.getPropertyPointer (id);
    if (v == nullptr)
        return Read::missing;
    // Bools, strings, arrays and binary data count as the wrong kind.
    if (! (v->isInt() || v->isInt64() || v->isDouble()))
        return Read::wrongKind;
    value = (double) *v;
    return Read::ok;
}

// Doubles convert by truncation as juce::var does, but only when the result fits an int.
Read readInt (const juce::ValueTree& tree, const juce::Identifier& id, int& value)
{
    const auto* v = tree.getPropertyPointer (id);
    if (v == nullptr)
        return Read::missing;

    // Both limits convert to double exactly, so the range test below is exact.
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();

    if (v->isInt())
        value = (int) *v;
    else if (v->isInt64() || v->isDouble())
    {
        const auto d = v->isInt64() ? (double) (juce::int64) *v : (double) *v;
        // The negated test also rejects NaN, which fails every comparison.
        if (! (d >= lowest && d <= highest))
            return Read::wrongKind;
        // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        value = (int) d;
    }
    else
        return Read::wrongKind;

    return Read::ok;
}

bool readFloats (const juce::var& v, std::vector<float>& samples)
{
    const auto* block = v.getBinaryData();
    // Anything that is not binary data, or whose size is not a multiple of 4, is refused. An empty
    // block is accepted as an empty array.
    if (block == nullptr || block->getSize() % sizeof (float) != 0)
        return false;
    samples.resize (block->getSize() / sizeof (float));
    // The empty case is skipped because data() may then be null.
    if (! samples.empty())
        std::memcpy (samples.data(), block->getData(), block->getSize());
    return true;
}

// A curve comes from a sweep the program could play: its rates lie in the device range and
// its band below the highest Nyquist frequency. Anything beyond would size grids and
// buffers from numbers like 1e300.
bool isSampleRateInRange (double rate)
{
    // Both limits are inclusive, and a NaN rate fails both comparisons.
    return rate >= SweepParameters::minimumSampleRate && rate <= SweepParameters::maximumSampleRate;
}

juce::String sampleRateRangeText()
{
    return juce::String (SweepParameters::minimumSampleRate) + " to "
           + juce::String (SweepParameters::maximumSampleRate) + " Hz";
}

juce::String parametersProblem (const SweepParameters& p)
{
    if (! isSampleRateInRange (p.sampleRate))
        return "the sweep's sampleRate " + juce::String (p.sampleRate) + " is outside " + sampleRateRangeText();

    // The band is checked against half the highest supported rate, not half the curve's own rate.
    const auto highest = SweepParameters::maximumSampleRate / 2.0;
    const auto inBand = [highest] (double f) { return f >= 0.0 && f <= highest; };
    if (! inBand (p.startFrequencyHz) || ! inBand (p.endFrequencyHz))
        return "the sweep's band " + juce::String (p.startFrequencyHz) + " to " + juce::String (p.endFrequencyHz)
               + " Hz lies outside 0 to " + juce::String (highest) + " Hz";
    return {};
}

// Keys that are missing keep the values p already holds. The first key of the wrong kind is named
// in wrongKey.
bool readSweepParameters (const juce::ValueTree& node, SweepParameters& p, juce::String& wrongKey)
{
    const std::pair<const char*, double*> doubles[] = {
        { "startFrequencyHz", &p.startFrequencyHz },
        { "endFrequencyHz", &p.endFrequencyHz },
        { "sweepTimeSec", &p.sweepTimeSec },
        { "preSilenceSec", &p.preSilenceSec },
        { "postSilenceSec", &p.postSilenceSec },
        { "fadeInSec", &p.fadeInSec },
        { "fadeOutSec", &p.fadeOutSec },
        { "irWindowFadeSec", &p.irWindowFadeSec },
        { "levelDbfs", &p.levelDbfs },
        { "sampleRate", &p.sampleRate },
    };

    int sweepType = p.sweepType;
    if (readInt (node, "sweepType", sweepType) == Read::wrongKind)
    {
        wrongKey = "sweepType";
        return false;
    }
    // Any value other than NovakSss becomes FarinaEss, so an unknown number never reaches the
    // enum.
    p.sweepType = sweepType == NovakSss ? NovakSss : FarinaEss;

    for (const auto& [key, field] : doubles)
        if (readDouble (node, key, *field) == Read::wrongKind)
        {
            wrongKey = key;
            return false;
        }

    int fadeShape = p.fadeShape;
    if (readInt (node, "fadeShape", fadeShape) == Read::wrongKind)
    {
        wrongKey = "fadeShape";
        return false;
    }
    // Any nonzero shape becomes Tukey.
    p.fadeShape = fadeShape != 0 ? Tukey : Linear;
    return true;
}
} // namespace

//==============================================================================
bool isCurveFile (const juce::File& file) { return file.hasFileExtension (CurveFile::extension); }

juce::uint64 CurveFile::fnv1a (const void* data, size_t numBytes)
{
    // The standard 64-bit FNV-1a offset basis and prime: each byte is XORed in, then the hash is
    // multiplied by the prime.
    auto hash = (juce::uint64) 0xcbf29ce484222325ull;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    for (size_t i = 0; i < numBytes; ++i)
    {
        hash ^= bytes[i];
        hash *= (juce::uint64) 0x100000001b3ull;
    }
    return hash;
}

juce::ValueTree CurveFile::toValueTree (const DeconvolutionResult& r)
{
    juce::ValueTree tree (curveType);
    // The size of harmonicIrs is stored as harmonicCount, and IR1 to IR(count-1) are stored;
    // element 0 is not written.
    const auto harmonicCount = (int) r.harmonicIrs.size();

    tree.setProperty (sampleRateHzId, r.sampleRateHz, nullptr);
    tree.setProperty (linearPeakIndexId, r.linearPeakIndex, nullptr);
    tree.setProperty (sweepTotalSamplesId, r.sweepTotalSamples, nullptr);
    tree.setProperty (harmonicCountId, harmonicCount, nullptr);
    tree.setProperty (hFullId, floatsToVar (r.hFull), nullptr);
    for (int i = 1; i < harmonicCount; ++i)
        tree.setProperty (irId (i), floatsToVar (r.harmonicIrs[(size_t) i]), nullptr);

    juce::ValueTree windows (windowsType);
    for (const auto& w : r.windows)
    {
        juce::ValueTree window (windowType);
        window.setProperty (leftId, w.left, nullptr);
        window.setProperty (centerId, w.center, nullptr);
        window.setProperty (rightId, w.right, nullptr);
        windows.appendChild (window, nullptr);
    }
    tree.appendChild (windows, nullptr);

    const auto& p = r.parameters;
    juce::ValueTree parameters (parametersType);
    parameters.setProperty ("sweepType", p.sweepType, nullptr);
    parameters.setProperty ("startFrequencyHz", p.startFrequencyHz, nullptr);
    parameters.setProperty ("endFrequencyHz", p.endFrequencyHz, nullptr);
    parameters.setProperty ("sweepTimeSec", p.sweepTimeSec, nullptr);
    parameters.setProperty ("preSilenceSec", p.preSilenceSec, nullptr);
    parameters.setProperty ("postSilenceSec", p.postSilenceSec, nullptr);
    parameters.setProperty ("fadeInSec", p.fadeInSec, nullptr);
    parameters.setProperty ("fadeOutSec", p.fadeOutSec, nullptr);
    parameters.setProperty ("irWindowFadeSec", p.irWindowFadeSec, nullptr);
    parameters.setProperty ("fadeShape", p.fadeShape, nullptr);
    parameters.setProperty ("levelDbfs", p.levelDbfs, nullptr);
    parameters.setProperty ("sampleRate", p.sampleRate, nullptr);
    tree.appendChild (parameters, nullptr);

    return tree;
}

// JUCE's writeInt and writeInt64 write little-endian, which matches the ByteOrder::littleEndian
// reads in decode. 4 + 4 + 8 + 8 gives the 24 header bytes.
juce::MemoryBlock CurveFile::withHeader (const juce::MemoryBlock& payload)
{
    juce::MemoryBlock file;
    {
        // The inner scope ends the stream before file is returned, so every byte has reached the
        // block.
        juce::MemoryOutputStream out (file, false);
        out.writeInt ((int) magic);
        out.writeInt (version);
        out.writeInt64 ((juce::int64) payload.getSize());
        out.writeInt64 ((juce::int64) fnv1a (payload.getData(), payload.getSize()));
        out.write (payload.getData(), payload.getSize());
        out.flush();
    }
    return file;
}

// Returns an empty block for any result that decode would refuse or that exceeds the size limit;
// saveToFile turns that into a failure.
juce::MemoryBlock CurveFile::encode (const DeconvolutionResult& r)
{
    // Never write what load would refuse: a capture stored that way would be lost.
    const auto harmonicCount = (int) r.harmonicIrs.size();
    if (! isSampleRateInRange (r.sampleRateHz) || parametersProblem (r.parameters).isNotEmpty() || r.hFull.empty()
        || harmonicCount < minimumHarmonicCount || harmonicCount > maximumHarmonicCount)
        return {};

    // Counted in 64 bits so large arrays cannot overflow the sum. Element 0 is counted even though
    // it is not stored.
    juce::int64 sampleBytes = (juce::int64) r.hFull.size();
    for (const auto& ir : r.harmonicIrs)
        sampleBytes += (juce::int64) ir.size();
    // Refuses an oversized result before any serialising. The check after withHeader covers the
    // tree's own overhead.
    if (sampleBytes * (juce::int64) sizeof (float) > maximumFileSize)
        return {};

    juce::MemoryBlock payload;
    {
        juce::MemoryOutputStream out (payload, false);
        toValueTree (r).writeToStream (out);
        out.flush();
    }

    auto file = withHeader (payload);
    if ((juce::int64) file.getSize() > maximumFileSize)
        return {};
    return file;
}

bool CurveFile::isWellFormedTree (const void* data, size_t numBytes)
{
    return data != nullptr && TreeScanner (static_cast<const juce::uint8*> (data), numBytes).scanWholeTree();
}

// Cheap checks come first (length, magic, version, exact payload length, hash), and JUCE's reader
// only runs on bytes TreeScanner accepted.
std::shared_ptr<DeconvolutionResult> CurveFile::decode (const void* data, size_t numBytes, juce::String* problem)
{
    const auto fail = [problem] (const juce::String& text)
    {
        setProblem (problem, text);
        return std::shared_ptr<DeconvolutionResult>();
    };

    if (data == nullptr || numBytes < (size_t) headerSize)
        return fail ("shorter than the 24-byte header");
    if ((juce::int64) numBytes > maximumFileSize)
        return fail ("larger than " + juce::String (maximumFileSize / (1024 * 1024)) + " MB");

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return fail ("wrong magic, not a curve file");

    const auto fileVersion = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (fileVersion != version)
        return fail ("unsupported version " + juce::String (fileVersion));

    // Read as signed, so a stored length with the top bit set becomes negative and is refused by
    // the <= 0 test.
    const auto payloadLength = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 8);
    const auto storedHash = juce::ByteOrder::littleEndianInt64 (bytes + 16);
    const auto available = (juce::int64) numBytes - headerSize;
    // The length must match exactly, so a truncated file and one with trailing bytes both fail.
    if (payloadLength <= 0 || payloadLength != available)
        return fail ("payload length " + juce::String (payloadLength) + " does not match the "
                     + juce::String (available) + " bytes after the header");

    const auto* payload = bytes + headerSize;
    if (fnv1a (payload, (size_t) payloadLength) != storedHash)
        return fail ("payload hash does not match, the file is damaged");

    if (! isWellFormedTree (payload, (size_t) payloadLength))
        return fail ("the payload is not a well-formed value tree");

    const auto tree = juce::ValueTree::readFromData (payload, (size_t) payloadLength);
    if (! tree.isValid() || ! tree.hasType (curveType))
        return fail ("the payload is not an ORVCurve tree");

    return fromValueTree (tree, problem);
}

// Missing numeric properties leave the values the new result starts with. A missing harmonicCount
// stays 0 and fails the range check.
std::shared_ptr<DeconvolutionResult> CurveFile::fromValueTree (const juce::ValueTree& tree, juce::String* problem)
{
    const auto fail = [problem] (const juce::String& text)
    {
        setProblem (problem, text);
        return std::shared_ptr<DeconvolutionResult>();
    };
    const auto wrongKind = [&fail] (const juce::String& key)
    { return fail ("property " + key + " has the wrong kind"); };

    if (! tree.isValid() || ! tree.hasType (curveType))
        return fail ("the payload is not an ORVCurve tree");

    auto r = std::make_shared<DeconvolutionResult>();
    int harmonicCount = 0;

    if (readDouble (tree, sampleRateHzId, r->sampleRateHz) == Read::wrongKind)
        return wrongKind ("sampleRateHz");
    if (readInt (tree, linearPeakIndexId, r->linearPeakIndex) == Read::wrongKind)
        return wrongKind ("linearPeakIndex");
    if (readInt (tree, sweepTotalSamplesId, r->sweepTotalSamples) == Read::wrongKind)
        return wrongKind ("sweepTotalSamples");
    if (readInt (tree, harmonicCountId, harmonicCount) == Read::wrongKind)
        return wrongKind ("harmonicCount");

    // The negated test rejects NaN and the isfinite test rejects infinity, so the message covers
    // both a bad and an absent rate.
    if (! (r->sampleRateHz > 0.0) || ! std::isfinite (r->sampleRateHz))
        return fail ("sampleRateHz is missing or not a positive number");
    if (! isSampleRateInRange (r->sampleRateHz))
        return fail ("sampleRateHz " + juce::String (r->sampleRateHz) + " is outside " + sampleRateRangeText());
    if (harmonicCount < minimumHarmonicCount || harmonicCount > maximumHarmonicCount)
        return fail ("harmonicCount " + juce::String (harmonicCount) + " is outside 2 to 64");

    if (! readFloats (tree[hFullId], r->hFull) || r->hFull.empty())
        return fail ("hFull is missing or not a non-empty float array");

    // Element 0 is left empty. Every index from 1 must be present, though an empty array is
    // allowed there.
    r->harmonicIrs.resize ((size_t) harmonicCount);
    for (int i = 1; i < harmonicCount; ++i)
    {
        const auto id = irId (i);
        if (! readFloats (tree[id], r->harmonicIrs[(size_t) i]))
            return fail (id.toString() + " is missing or not a float array");
    }

    const auto length = (int) r->hFull.size();
    // An absent windows node yields no windows. Each child is read as a window whatever its type.
    for (const auto& node : tree.getChildWithName (windowsType))
    {
        ExtractionWindow w;
        if (readInt (node, leftId, w.left) == Read::wrongKind || readInt (node, centerId, w.center) == Read::wrongKind
            || readInt (node, rightId, w.right) == Read::wrongKind)
            return fail ("a window has a property of the wrong kind");
        // A missing key keeps the window's starting value. All three edges are then clamped into 0
        // to the length of hFull, so a later index into hFull cannot go far outside it.
        w.left = std::clamp (w.left, 0, length);
        w.center = std::clamp (w.center, 0, length);
        w.right = std::clamp (w.right, 0, length);
        r->windows.push_back (w);
    }

    // Defaults are the base, so a file without parameters, or with only some keys, still gets a
    // complete and checked set.
    auto parameters = defaultParameters();
    if (const auto node = tree.getChildWithName (parametersType); node.isValid())
    {
        juce::String key;
        if (! readSweepParameters (node, parameters, key))
            return wrongKind (key);
    }
    r->parameters = parameters;
    // This local problem hides the parameter, but fail captured the parameter earlier, so the
    // reason still reaches the caller.
    if (const auto problem = parametersProblem (parameters); problem.isNotEmpty())
        return fail (problem);

    // The spectra are computed only after every check has passed.
    r->computeHarmonicSpectra();
    return r;
}

std::shared_ptr<DeconvolutionResult> CurveFile::load (const juce::File& file, juce::String* problem,
                                                      juce::MemoryBlock* fileBytes)
{
    const auto fail = [problem] (const juce::String& text)
    {
        setProblem (problem, text);
        return std::shared_ptr<DeconvolutionResult>();
    };

    // Regular files only: opening a FIFO or a device named .orvcurve would block or never end.
    std::error_code error;
    const std::filesystem::path path (file.getFullPathName().toStdString());
    // The error_code overload does not throw; an unreadable path simply counts as not a regular
    // file.
    if (file == juce::File() || ! std::filesystem::is_regular_file (path, error))
        return fail (file.exists() ? "not a regular file" : "file not found");

    // The size is measured before opening. The read below caps the file if it has grown since.
    const auto size = file.getSize();
    if (size > maximumFileSize)
        return fail ("larger than " + juce::String (maximumFileSize / (1024 * 1024)) + " MB");

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return fail ("cannot be opened: " + in.getStatus().getErrorMessage());

    // One byte more than allowed tells a file that grew since it was measured.
    juce::MemoryBlock bytes;
    // Reads at most one byte over the limit, so a file that grew past it reaches decode too large
    // and is refused there.
    in.readIntoMemoryBlock (bytes, (ssize_t) maximumFileSize + 1);
    if (! in.getStatus().wasOk())
        return fail ("cannot be read: " + in.getStatus().getErrorMessage());

    auto result = decode (bytes.getData(), bytes.getSize(), problem);
    // The bytes are handed over even when decoding failed. exportCurve checks the result before
    // using them.
    if (fileBytes != nullptr)
        *fileBytes = std::move (bytes);
    return result;
}

//==============================================================================
juce::Result DeconvolutionResult::saveToFile (const juce::File& target) const
{
    const auto bytes = CurveFile::encode (*this);
    if (bytes.isEmpty())
        return juce::Result::fail ("the result holds no curve that could be read back");

    // The bytes reach the target through CheckedFileWriter, so a failed save leaves any earlier
    // file intact.
    return CheckedFileWriter::writeBytes (target, bytes.getData(), bytes.getSize());
}

std::shared_ptr<DeconvolutionResult> DeconvolutionResult::loadFromFile (const juce::File& file)
{
    // The reason text is dropped; callers that need it call CurveFile::load with a problem string.
    return CurveFile::load (file);
}
