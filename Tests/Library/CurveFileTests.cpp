/*
 * Tests the .orvcurve format: a 24-byte header (magic, version, payload length and a fnv1a hash of
 * the payload) followed by a binary JUCE ValueTree. The tree holds the result's rate, impulse
 * responses, extraction windows and sweep parameters. Round trips save through
 * DeconvolutionResult::saveToFile and load back with loadFromFile or CurveFile::load, comparing
 * fields with expectSameStoredFields. Malformed files come from three sources: editing smallTree
 * and re-encoding with curveBytesFor, poking bytes of validBytes, or writing bytes by hand with
 * RawTree. Each must be refused with a reason before JUCE's reader logs anything, while the
 * lenient cases show which deviations still load and how they are read.
 */
#include "CurveFile.h"
#include "CurveTestUtils.h"
#include "TestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace
{
using testutils::curveBytesFor;
using testutils::smallResult;

// Compares only what the file stores. harmonicIrs[0] is skipped because the tree holds IR1 onward,
// and callers check bitDepth and the spectra separately.
void expectSameStoredFields (const DeconvolutionResult& a, const DeconvolutionResult& b)
{
    EXPECT_EQ (a.sampleRateHz, b.sampleRateHz);
    EXPECT_EQ (a.linearPeakIndex, b.linearPeakIndex);
    EXPECT_EQ (a.sweepTotalSamples, b.sweepTotalSamples);
    EXPECT_EQ (a.hFull, b.hFull);
    ASSERT_EQ (a.harmonicIrs.size(), b.harmonicIrs.size());
    for (size_t k = 1; k < a.harmonicIrs.size(); ++k)
        EXPECT_EQ (a.harmonicIrs[k], b.harmonicIrs[k]) << "IR" << k;
    EXPECT_EQ (a.windows, b.windows);

    const auto& p = a.parameters;
    const auto& q = b.parameters;
    EXPECT_EQ (p.sweepType, q.sweepType);
    EXPECT_EQ (p.startFrequencyHz, q.startFrequencyHz);
    EXPECT_EQ (p.endFrequencyHz, q.endFrequencyHz);
    EXPECT_EQ (p.sweepTimeSec, q.sweepTimeSec);
    EXPECT_EQ (p.preSilenceSec, q.preSilenceSec);
    EXPECT_EQ (p.postSilenceSec, q.postSilenceSec);
    EXPECT_EQ (p.fadeInSec, q.fadeInSec);
    EXPECT_EQ (p.fadeOutSec, q.fadeOutSec);
    EXPECT_EQ (p.irWindowFadeSec, q.irWindowFadeSec);
    EXPECT_EQ (p.fadeShape, q.fadeShape);
    EXPECT_EQ (p.levelDbfs, q.levelDbfs);
    EXPECT_EQ (p.sampleRate, q.sampleRate);
}

// Moves several stored parameters away from the defaults, so a field dropped on save or load shows
// up as a mismatch.
SweepParameters novakAt44k()
{
    auto p = defaultParameters();
    p.sweepType = NovakSss;
    p.fadeOutSec = 0.0;
    p.sampleRate = 44100.0;
    p.preSilenceSec = 0.02;
    p.fadeShape = Linear;
    p.levelDbfs = -6.5;
    p.bitDepth = 16; // not stored: loads as the default
    return p;
}

// The tree form of smallResult, which the cases edit and then re-encode.
juce::ValueTree smallTree() { return CurveFile::toValueTree (smallResult()); }

/** Payload bytes written by hand, for trees JUCE's writer cannot produce. */
struct RawTree
{
    // bytes must be declared before out, because members are built in declaration order and out
    // writes into bytes.
    juce::MemoryBlock bytes;
    juce::MemoryOutputStream out { bytes, false };

    RawTree& text (const char* s)
    {
        // Writes the terminating zero too, since type and property names are stored
        // null-terminated.
        out.write (s, std::strlen (s) + 1);
        return *this;
    }
    RawTree& count (int n)
    {
        // Uses JUCE's compressed-int form, the encoding the tree format uses for counts and value
        // sizes.
        out.writeCompressedInt (n);
        return *this;
    }
    RawTree& raw (std::initializer_list<int> values)
    {
        // Writes the low byte of each value verbatim, for markers and deliberately broken
        // encodings.
        for (auto v : values)
            out.writeByte ((char) v);
        return *this;
    }
    juce::MemoryBlock file()
    {
        // Flushes so that bytes holds everything written before the header and hash are computed
        // over it.
        out.flush();
        return CurveFile::withHeader (bytes);
    }
};

// A correct file for smallResult with its header. The byte offsets poked below refer to this
// block.
juce::MemoryBlock validBytes() { return CurveFile::encode (smallResult()); }

// offset must lie inside b; nothing checks it.
void poke (juce::MemoryBlock& b, size_t offset, juce::uint8 value)
{
    static_cast<juce::uint8*> (b.getData())[offset] = value;
}
} // namespace

TEST (CurveFile, IsCurveFileByExtensionIgnoringCase)
{
    // Only the last extension counts, compared case-insensitively. A name that consists of the
    // extension word alone has no extension.
    const std::pair<const char*, bool> cases[] = {
        { "/tmp/Run.orvcurve", true },      { "/tmp/RUN.ORVCURVE", true }, { "/tmp/a.b.OrvCurve", true },
        { "/tmp/Run.orvcurve.bak", false }, { "/tmp/orvcurve", false },    { "/tmp/Run.orvcurv", false },
        { "/tmp/.orvorder.json", false },
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ (isCurveFile (juce::File (path)), expected) << path;
}

TEST (CurveFile, Fnv1aMatchesPublishedVectors)
{
    const std::pair<const char*, juce::uint64> cases[] = {
        { "", 0xcbf29ce484222325ull },
        { "a", 0xaf63dc4c8601ec8cull },
        { "foobar", 0x85944171f73967e8ull },
    };
    for (const auto& [text, hash] : cases)
        EXPECT_EQ (CurveFile::fnv1a (text, std::strlen (text)), hash) << '"' << text << '"';
}

TEST (CurveFile, SaveThenLoadReproducesEveryStoredField)
{
    testutils::TempFolder tmp;
    // The second sweep checks that a non-default type, rate, pre-silence, fade shape and level
    // survive the round trip.
    const std::pair<const char*, SweepParameters> sweeps[] = {
        { "Farina defaults at 48 kHz", defaultParameters() },
        { "Novak at 44.1 kHz with pre-silence", novakAt44k() },
    };

    for (const auto& [label, parameters] : sweeps)
    {
        SCOPED_TRACE (label);
        const auto original = testutils::loopBackResult (parameters);
        const auto file = tmp.child (juce::String (label) + ".orvcurve");
        ASSERT_TRUE (original->saveToFile (file));

        const auto loaded = DeconvolutionResult::loadFromFile (file);
        ASSERT_NE (loaded, nullptr);
        expectSameStoredFields (*original, *loaded);
        // bitDepth is not stored, so it loads as the default even though novakAt44k sets 16.
        EXPECT_EQ (loaded->parameters.bitDepth, defaultParameters().bitDepth);
        // Spectra are rebuilt from the loaded IRs and must equal the engine's exactly.
        EXPECT_EQ (loaded->harmonicSpectra, original->harmonicSpectra) << "spectra must equal the engine's";
        // These flags are not stored and load as 0.
        EXPECT_EQ (loaded->isAmplitudeCalibration, 0);
        EXPECT_EQ (loaded->autoScaleViews, 0);
    }
}

TEST (CurveFile, LayoutIsHeaderThenOrderedValueTree)
{
    testutils::TempFolder tmp;
    const auto result = testutils::defaultLoopBack();
    const auto a = tmp.child ("a.orvcurve");
    const auto b = tmp.child ("b.orvcurve");
    ASSERT_TRUE (result->saveToFile (a));
    ASSERT_TRUE (result->saveToFile (b));
    // Byte-identical saves need a fixed order for properties and children.
    EXPECT_TRUE (a.hasIdenticalContentTo (b)) << "two saves of one result must be byte-identical";

    juce::MemoryBlock bytes;
    ASSERT_TRUE (a.loadFileAsData (bytes));
    // Header layout: bytes 0-3 are the magic, 4-7 the little-endian version, 8-15 the
    // little-endian payload length N, and 16-23 the hash of the N payload bytes. The payload
    // starts at offset 24.
    const auto* d = static_cast<const juce::uint8*> (bytes.getData());
    ASSERT_GT (bytes.getSize(), 24u);
    EXPECT_EQ (std::memcmp (d, "ORVC", 4), 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (d + 4), 1u);
    const auto n = (juce::int64) juce::ByteOrder::littleEndianInt64 (d + 8);
    EXPECT_EQ (n + 24, (juce::int64) bytes.getSize());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (d + 16), CurveFile::fnv1a (d + 24, (size_t) n));

    const auto tree = juce::ValueTree::readFromData (d + 24, (size_t) n);
    ASSERT_TRUE (tree.hasType ("ORVCurve"));
    // Root properties are checked by position, so their order is part of the format.
    const juce::StringArray rootProperties { "sampleRateHz",
                                             "linearPeakIndex",
                                             "sweepTotalSamples",
                                             "harmonicCount",
                                             "hFull",
                                             "IR1",
                                             "IR2",
                                             "IR3",
                                             "IR4",
                                             "IR5",
                                             "IR6" };
    ASSERT_EQ (tree.getNumProperties(), rootProperties.size());
    for (int i = 0; i < rootProperties.size(); ++i)
        EXPECT_EQ (tree.getPropertyName (i).toString(), rootProperties[i]);
    EXPECT_TRUE (tree["sampleRateHz"].isDouble());
    EXPECT_TRUE (tree["linearPeakIndex"].isInt());
    EXPECT_TRUE (tree["harmonicCount"].isInt());
    // Seven entries: index 0 plus IR1 to IR6, matching the IR properties above.
    EXPECT_EQ ((int) tree["harmonicCount"], 7);
    EXPECT_TRUE (tree["hFull"].isBinaryData());
    // hFull is stored as raw float bytes, 4 per sample, and compared byte for byte.
    EXPECT_EQ (tree["hFull"].getBinaryData()->getSize(), result->hFull.size() * 4);
    EXPECT_EQ (std::memcmp (tree["hFull"].getBinaryData()->getData(), result->hFull.data(), result->hFull.size() * 4),
               0);

    ASSERT_EQ (tree.getNumChildren(), 2);
    const auto windows = tree.getChild (0);
    EXPECT_TRUE (windows.hasType ("ExtractionWindows"));
    // One window per harmonicIrs entry, seven here.
    ASSERT_EQ (windows.getNumChildren(), 7);
    const auto h2 = windows.getChild (2);
    EXPECT_TRUE (h2.hasType ("Window"));
    EXPECT_EQ (h2.getPropertyName (0).toString(), "left");
    EXPECT_EQ (h2.getPropertyName (1).toString(), "center");
    EXPECT_EQ (h2.getPropertyName (2).toString(), "right");
    // Fixed window values of the default loop-back for child 2, so that a change in extraction or
    // storage is noticed.
    EXPECT_EQ ((int) h2["left"], 20887);
    EXPECT_EQ ((int) h2["center"], 21590);
    EXPECT_EQ ((int) h2["right"], 22293);

    const auto parameters = tree.getChild (1);
    EXPECT_TRUE (parameters.hasType ("SweepParameters"));
    const juce::StringArray parameterNames { "sweepType",       "startFrequencyHz", "endFrequencyHz", "sweepTimeSec",
                                             "preSilenceSec",   "postSilenceSec",   "fadeInSec",      "fadeOutSec",
                                             "irWindowFadeSec", "fadeShape",        "levelDbfs",      "sampleRate" };
    // Twelve parameters in this order; bitDepth is not among them.
    ASSERT_EQ (parameters.getNumProperties(), parameterNames.size());
    for (int i = 0; i < parameterNames.size(); ++i)
        EXPECT_EQ (parameters.getPropertyName (i).toString(), parameterNames[i]);
    EXPECT_TRUE (parameters["sweepType"].isInt());
    EXPECT_TRUE (parameters["fadeShape"].isInt());
    EXPECT_TRUE (parameters["sweepTimeSec"].isDouble());
}

TEST (CurveFile, SaveReplacesTheTargetAndLeavesNoTemporaryFile)
{
    testutils::TempFolder tmp;
    const auto file = tmp.child ("Run.orvcurve");
    ASSERT_TRUE (file.replaceWithText ("an older file"));

    // Counting children with and without hidden files both gives 1, so no temporary file, hidden
    // or visible, is left next to the target.
    ASSERT_TRUE (smallResult().saveToFile (file));
    EXPECT_NE (DeconvolutionResult::loadFromFile (file), nullptr);
    EXPECT_EQ (
        tmp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (tmp.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (CurveFile, SaveRefusesWhatCouldNotBeReadBackAndKeepsTheTarget)
{
    testutils::TempFolder tmp;
    // Each change gives a result that load would refuse: no hFull, fewer than 2 or more than 64 IR
    // entries, or no rate.
    const std::pair<const char*, std::function<void (DeconvolutionResult&)>> cases[] = {
        { "no hFull", [] (DeconvolutionResult& r) { r.hFull.clear(); } },
        { "no IRs (harmonic separation did not run)", [] (DeconvolutionResult& r) { r.harmonicIrs.clear(); } },
        { "one IR entry", [] (DeconvolutionResult& r) { r.harmonicIrs.resize (1); } },
        { "65 IR entries", [] (DeconvolutionResult& r) { r.harmonicIrs.resize (65); } },
        { "no sample rate", [] (DeconvolutionResult& r) { r.sampleRateHz = 0.0; } },
    };

    for (const auto& [label, change] : cases)
    {
        SCOPED_TRACE (label);
        auto r = smallResult();
        change (r);
        const auto file = tmp.child ("kept.orvcurve");
        ASSERT_TRUE (file.replaceWithText ("existing"));
        // The refusal must come before the target is touched, both over an existing file and at a
        // new path.
        EXPECT_FALSE (r.saveToFile (file));
        EXPECT_EQ (file.loadFileAsString(), "existing");
        EXPECT_FALSE (r.saveToFile (tmp.child ("new.orvcurve")));
        EXPECT_FALSE (tmp.child ("new.orvcurve").exists());
    }

    const auto blocked = tmp.child ("plain file");
    ASSERT_TRUE (blocked.replaceWithText ("x"));
    // The parent is a plain file, so the write fails and the blocking file keeps its content.
    EXPECT_FALSE (smallResult().saveToFile (blocked.getChildFile ("cannot.orvcurve")));
    EXPECT_EQ (blocked.loadFileAsString(), "x");
}

TEST (CurveFile, MalformedFilesAreRejected)
{
    struct Case
    {
        const char* label;
        std::function<juce::MemoryBlock()> bytes;
        const char* reason; // a fragment of the reason given
    };

    // Builds a case that edits a fresh copy of smallTree and re-encodes it with a correct header,
    // so only the tree's content is wrong.
    const auto withTree = [] (std::function<void (juce::ValueTree&)> change)
    {
        return [change]
        {
            auto tree = smallTree();
            change (tree);
            return curveBytesFor (tree);
        };
    };
    const auto params = [] (juce::ValueTree& t) { return t.getChildWithName ("SweepParameters"); };

    // The cases run from the header inward: size, length, hash, magic and version, then the root
    // type, the kind and range of each required property, and finally hand-built payloads. A
    // missing harmonicCount reads as 0. Counts of 1 and 65 fail, a non-finite or zero sampleRateHz
    // fails, and a linearPeakIndex of 1e300 fails as the wrong kind. hFull, IR3 and IR6 must be
    // binary blocks, and blocks of 6 or 5 bytes fail.
    const std::vector<Case> cases {
        { "empty file", [] { return juce::MemoryBlock(); }, "24-byte header" },
        { "23 bytes",
          []
          {
              auto b = validBytes();
              // 23 bytes cannot hold the 24-byte header.
              b.setSize (23);
              return b;
          },
          "24-byte header" },
        { "header only, N = 0", [] { return CurveFile::withHeader ({}); }, "payload length 0" },
        { "one byte short",
          []
          {
              auto b = validBytes();
              // Removing or adding one byte makes N + 24 differ from the file size.
              b.setSize (b.getSize() - 1);
              return b;
          },
          "does not match" },
        { "one byte after the payload",
          []
          {
              auto b = validBytes();
              b.append ("", 1);
              return b;
          },
          "does not match" },
        { "negative N",
          []
          {
              auto b = validBytes();
              // Byte 15 is the most significant byte of the little-endian N at offsets 8-15, so
              // 0x80 sets its sign bit and makes N negative.
              poke (b, 15, 0x80);
              return b;
          },
          "does not match" },
        { "N of 2^62 on a small file",
          []
          {
              auto b = validBytes();
              // 0x40 at the same byte makes N = 2^62, far larger than the file, and it is refused
              // the same way.
              poke (b, 15, 0x40);
              return b;
          },
          "does not match" },
        { "flipped payload byte",
          []
          {
              auto b = validBytes();
              // Offset 40 lies in the payload past the 24-byte header, so the stored hash no
              // longer matches.
              poke (b, 40, static_cast<juce::uint8*> (b.getData())[40] ^ 1);
              return b;
          },
          "hash" },
        { "flipped hash byte",
          []
          {
              auto b = validBytes();
              // Offset 16 is the first byte of the stored hash.
              poke (b, 16, static_cast<juce::uint8*> (b.getData())[16] ^ 1);
              return b;
          },
          "hash" },
        { "wrong magic",
          []
          {
              auto b = validBytes();
              poke (b, 0, 'X');
              return b;
          },
          "magic" },
        { "version 2",
          []
          {
              auto b = validBytes();
              // Offset 4 is the low byte of the little-endian version.
              poke (b, 4, 2);
              return b;
          },
          "version 2" },
        { "payload that is not a tree",
          [] { return CurveFile::withHeader (juce::MemoryBlock ("\x01\x02\x03\x04\x05", 5)); }, "well-formed" },
        { "root of another type",
          []
          {
              // The same content under another root type.
              auto t = smallTree();
              juce::ValueTree other ("Other");
              other.copyPropertiesAndChildrenFrom (t, nullptr);
              return curveBytesFor (other);
          },
          "ORVCurve" },
        { "harmonicCount 1", withTree ([] (juce::ValueTree& t) { t.setProperty ("harmonicCount", 1, nullptr); }),
          "harmonicCount 1" },
        { "harmonicCount 65", withTree ([] (juce::ValueTree& t) { t.setProperty ("harmonicCount", 65, nullptr); }),
          "harmonicCount 65" },
        { "harmonicCount missing", withTree ([] (juce::ValueTree& t) { t.removeProperty ("harmonicCount", nullptr); }),
          "harmonicCount 0" },
        { "harmonicCount as text",
          withTree ([] (juce::ValueTree& t) { t.setProperty ("harmonicCount", "7", nullptr); }),
          "harmonicCount has the wrong kind" },
        { "sampleRateHz 0", withTree ([] (juce::ValueTree& t) { t.setProperty ("sampleRateHz", 0.0, nullptr); }),
          "sampleRateHz" },
        { "sampleRateHz missing", withTree ([] (juce::ValueTree& t) { t.removeProperty ("sampleRateHz", nullptr); }),
          "sampleRateHz" },
        { "sampleRateHz infinite",
          withTree ([] (juce::ValueTree& t) { t.setProperty ("sampleRateHz", INFINITY, nullptr); }), "sampleRateHz" },
        { "sampleRateHz NaN", withTree ([] (juce::ValueTree& t) { t.setProperty ("sampleRateHz", NAN, nullptr); }),
          "sampleRateHz" },
        { "sampleRateHz as text",
          withTree ([] (juce::ValueTree& t) { t.setProperty ("sampleRateHz", "48000", nullptr); }), "wrong kind" },
        { "linearPeakIndex beyond int",
          withTree ([] (juce::ValueTree& t) { t.setProperty ("linearPeakIndex", 1e300, nullptr); }),
          "linearPeakIndex has the wrong kind" },
        { "sweepTotalSamples as binary",
          withTree ([] (juce::ValueTree& t)
                    { t.setProperty ("sweepTotalSamples", juce::MemoryBlock (4, true), nullptr); }),
          "wrong kind" },
        { "hFull missing", withTree ([] (juce::ValueTree& t) { t.removeProperty ("hFull", nullptr); }), "hFull" },
        { "hFull empty", withTree ([] (juce::ValueTree& t) { t.setProperty ("hFull", juce::MemoryBlock(), nullptr); }),
          "hFull" },
        { "hFull as text", withTree ([] (juce::ValueTree& t) { t.setProperty ("hFull", "1 2 3 4", nullptr); }),
          "hFull" },
        { "hFull of 6 bytes",
          withTree ([] (juce::ValueTree& t) { t.setProperty ("hFull", juce::MemoryBlock (6, true), nullptr); }),
          "hFull" },
        { "IR3 missing", withTree ([] (juce::ValueTree& t) { t.removeProperty ("IR3", nullptr); }), "IR3" },
        { "IR3 as text", withTree ([] (juce::ValueTree& t) { t.setProperty ("IR3", "none", nullptr); }), "IR3" },
        { "IR6 of 5 bytes",
          withTree ([] (juce::ValueTree& t) { t.setProperty ("IR6", juce::MemoryBlock (5, true), nullptr); }), "IR6" },
        { "window left as text",
          withTree ([] (juce::ValueTree& t)
                    { t.getChildWithName ("ExtractionWindows").getChild (1).setProperty ("left", "x", nullptr); }),
          "window" },
        { "sweepType as binary",
          withTree ([params] (juce::ValueTree& t)
                    { params (t).setProperty ("sweepType", juce::MemoryBlock (1, true), nullptr); }),
          "sweepType" },
        { "sweepTimeSec as text",
          withTree ([params] (juce::ValueTree& t) { params (t).setProperty ("sweepTimeSec", "0.5", nullptr); }),
          "sweepTimeSec" },
        // Trees JUCE's writer never produces, each a trap for JUCE's reader.
        { "two billion children", [] { return RawTree().text ("ORVCurve").count (0).count (0x7fffffff).file(); },
          "well-formed" },
        { "two billion properties", [] { return RawTree().text ("ORVCurve").count (0x7fffffff).file(); },
          "well-formed" },
        { "negative property count", [] { return RawTree().text ("ORVCurve").count (-1).count (0).file(); },
          "well-formed" },
        { "compressed int of 5 bytes",
          [] {
              // The leading byte announces a five-byte int, as the label says, which the reader
              // must not accept.
              return RawTree().text ("ORVCurve").raw ({ 5, 1, 0, 0, 0, 0 }).count (0).file();
          },
          "well-formed" },
        { "count of INT_MIN",
          [] {
              // A count at the negative extreme of int, encoded by hand instead of through
              // writeCompressedInt.
              return RawTree().text ("ORVCurve").raw ({ 0x84, 0, 0, 0, 0x80 }).count (0).file();
          },
          "well-formed" },
        { "value longer than the payload",
          [] {
              // Claims a 1000-byte value but supplies only three bytes.
              return RawTree().text ("ORVCurve").count (1).text ("hFull").count (1000).raw ({ 8, 0, 0 }).file();
          },
          "well-formed" },
        { "int value of 3 bytes",
          []
          {
              // Size 4 covers the marker byte and three data bytes, one short of a whole int.
              return RawTree()
                  .text ("ORVCurve")
                  .count (1)
                  .text ("harmonicCount")
                  .count (4)
                  .raw ({ 1, 7, 0, 0 })
                  .count (0)
                  .file();
          },
          "well-formed" },
        { "unknown value marker",
          [] {
              // Marker 42 is not a known value kind.
              return RawTree().text ("ORVCurve").count (1).text ("x").count (2).raw ({ 42, 0 }).count (0).file();
          },
          "well-formed" },
        { "type without terminator",
          [] {
              // The type name runs to the end of the payload with no zero byte.
              return RawTree().raw ({ 'O', 'R', 'V' }).file();
          },
          "well-formed" },
        { "a property name repeated",
          []
          {
              // IR3 appears twice, each time with a one-byte value.
              return RawTree()
                  .text ("ORVCurve")
                  .count (2)
                  .text ("IR3")
                  .count (1)
                  .raw ({ 8 })
                  .text ("IR3")
                  .count (1)
                  .raw ({ 8 })
                  .count (0)
                  .file();
          },
          "well-formed" },
        { "empty property name",
          [] { return RawTree().text ("ORVCurve").count (1).text ("").count (0).count (0).file(); }, "well-formed" },
        { "invalid UTF-8 in a name",
          [] {
              return RawTree().text ("ORVCurve").count (1).raw ({ 0xc3, 0x28, 0 }).count (0).count (0).file();
          },
          "well-formed" },
        { "string value without terminator",
          [] {
              // Size 3 covers the marker and two characters, so the string never reaches a zero
              // byte.
              return RawTree().text ("ORVCurve").count (1).text ("n").count (3).raw ({ 5, 'a', 'b' }).count (0).file();
          },
          "well-formed" },
        { "bytes after the tree",
          []
          {
              // payloadOf gives the tree bytes without a header, so one trailing byte can be added
              // before withHeader hashes them.
              auto payload = testutils::payloadOf (smallTree());
              payload.append ("", 1);
              return CurveFile::withHeader (payload);
          },
          "well-formed" },
        { "children nested 100000 deep",
          []
          {
              // Each level is a node with no properties and one child, repeated 100000 times
              // before a leaf; only the depth is wrong.
              RawTree t;
              for (int i = 0; i < 100000; ++i)
                  t.text ("ORVCurve").count (0).count (1);
              return t.text ("ORVCurve").count (0).count (0).file();
          },
          "well-formed" },
        { "arrays nested 1000 deep",
          []
          {
              // The stream is destroyed at the closing brace, which flushes it into body before
              // body is wrapped.
              juce::MemoryBlock body; // an array's content: its count, then its elements
              {
                  juce::MemoryOutputStream o (body, false);
                  o.writeCompressedInt (1);
                  o.writeCompressedInt (1);
                  o.writeByte (9); // one undefined value
              }
              for (int i = 0; i < 1000; ++i)
              {
                  juce::MemoryBlock wrapped;
                  juce::MemoryOutputStream o (wrapped, false);
                  o.writeCompressedInt (1);
                  // The element size counts the marker byte plus the wrapped body.
                  o.writeCompressedInt ((int) body.getSize() + 1);
                  o.writeByte (7);
                  o.write (body.getData(), body.getSize());
                  // Flushes before copying, because o is still alive when body is replaced.
                  o.flush();
                  body = wrapped;
              }
              RawTree t;
              // The property value is the outermost array, again sized as the body plus one marker
              // byte.
              t.text ("ORVCurve").count (1).text ("deep").count ((int) body.getSize() + 1).raw ({ 7 });
              t.out.write (body.getData(), body.getSize());
              return t.count (0).file();
          },
          "well-formed" },
    };

    testutils::TempFolder tmp;
    // Captures JUCE log output; any line means a malformed file got as far as JUCE's reader.
    testutils::CapturingLogger log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto file = tmp.child ("case.orvcurve");
        ASSERT_TRUE (testutils::writeBytes (file, c.bytes()));
        // Both entry points must refuse, and load must also report a reason containing the case's
        // fragment.
        EXPECT_EQ (DeconvolutionResult::loadFromFile (file), nullptr);
        juce::String problem;
        EXPECT_EQ (CurveFile::load (file, &problem), nullptr);
        EXPECT_TRUE (problem.contains (c.reason)) << problem;
    }
    EXPECT_TRUE (log.getLines().isEmpty())
        << "no malformed file may reach JUCE's reader: " << log.getLines().joinIntoString ("\n");
}

TEST (CurveFile, FilesThatAreNotRegularFilesAreRejected)
{
    testutils::TempFolder tmp;
    // A missing file and a default File both load as null.
    EXPECT_EQ (DeconvolutionResult::loadFromFile (tmp.child ("missing.orvcurve")), nullptr);
    EXPECT_EQ (DeconvolutionResult::loadFromFile (juce::File()), nullptr);

    const auto folder = tmp.child ("folder.orvcurve");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    EXPECT_EQ (DeconvolutionResult::loadFromFile (folder), nullptr);

    // Opening a FIFO for reading would block until a writer appears.
    const auto fifo = tmp.child ("fifo.orvcurve");
    // A named pipe with owner read and write; loading must refuse it without opening it for
    // reading.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (DeconvolutionResult::loadFromFile (fifo), nullptr);

    // Refused by its size before anything is read (a sparse file costs no disk space).
    const auto huge = tmp.child ("huge.orvcurve");
    ASSERT_TRUE (testutils::writeBytes (huge, validBytes()));
    // Grows the file sparsely to one byte over maximumFileSize; the reported reason shows it was
    // refused by its size.
    std::filesystem::resize_file (huge.getFullPathName().toStdString(),
                                  (std::uintmax_t) CurveFile::maximumFileSize + 1);
    juce::String problem;
    EXPECT_EQ (CurveFile::load (huge, &problem), nullptr);
    EXPECT_TRUE (problem.contains ("larger than")) << problem;
}

TEST (CurveFile, LenientFieldsLoadAsDescribed)
{
    struct Case
    {
        const char* label;
        std::function<void (juce::ValueTree&)> change;
        std::function<void (const DeconvolutionResult&)> check;
    };

    const auto params = [] (juce::ValueTree& t) { return t.getChildWithName ("SweepParameters"); };

    const std::vector<Case> cases {
        { "harmonicCount 2 loads only IR1", [] (juce::ValueTree& t) { t.setProperty ("harmonicCount", 2, nullptr); },
          [] (const DeconvolutionResult& r)
          {
              // harmonicCount 2 yields two entries, an empty index 0 and IR1; IR2 to IR6 in the
              // tree are ignored.
              ASSERT_EQ (r.harmonicIrs.size(), 2u);
              EXPECT_TRUE (r.harmonicIrs[0].empty());
              EXPECT_EQ (r.harmonicIrs[1], smallResult().harmonicIrs[1]);
              EXPECT_EQ (r.harmonicSpectra.size(), 2u);
          } },
        { "IR3 stored empty loads empty",
          [] (juce::ValueTree& t) { t.setProperty ("IR3", juce::MemoryBlock(), nullptr); },
          [] (const DeconvolutionResult& r)
          {
              // An empty block is accepted for one harmonic and gives an empty spectrum, leaving
              // the other harmonics loaded.
              EXPECT_TRUE (r.harmonicIrs[3].empty());
              EXPECT_TRUE (r.harmonicSpectra[3].empty());
              EXPECT_FALSE (r.harmonicIrs[4].empty());
          } },
        { "windows are clamped to hFull",
          [] (juce::ValueTree& t)
          {
              auto w = t.getChildWithName ("ExtractionWindows").getChild (1);
              w.setProperty ("left", -5, nullptr);
              w.setProperty ("right", 1000000, nullptr);
          },
          [] (const DeconvolutionResult& r)
          {
              // left -5 is raised to 0 and right is lowered to 64, while center is expected at 37.
              EXPECT_EQ (r.windows[1].left, 0);
              EXPECT_EQ (r.windows[1].right, 64);
              EXPECT_EQ (r.windows[1].center, 37);
          } },
        { "windows of any child type; missing values read as 0",
          [] (juce::ValueTree& t)
          {
              // Children are read by position rather than by type; a child without left, center or
              // right reads them as 0.
              auto windows = t.getChildWithName ("ExtractionWindows");
              windows.removeAllChildren (nullptr);
              windows.appendChild (juce::ValueTree ("Other"), nullptr);
          },
          [] (const DeconvolutionResult& r) { EXPECT_EQ (r.windows, (std::vector<ExtractionWindow> { {} })); } },
        { "no ExtractionWindows gives no windows",
          [] (juce::ValueTree& t) { t.removeChild (t.getChildWithName ("ExtractionWindows"), nullptr); },
          [] (const DeconvolutionResult& r) { EXPECT_TRUE (r.windows.empty()); } },
        { "no SweepParameters gives the defaults",
          [params] (juce::ValueTree& t) { t.removeChild (params (t), nullptr); },
          [] (const DeconvolutionResult& r)
          {
              // Without the parameters child, every field keeps defaultParameters.
              EXPECT_EQ (r.parameters.sweepTimeSec, defaultParameters().sweepTimeSec);
              EXPECT_EQ (r.parameters.fadeShape, defaultParameters().fadeShape);
          } },
        { "sweepType 2 loads as Farina, fadeShape 7 as Tukey",
          [params] (juce::ValueTree& t)
          {
              params (t).setProperty ("sweepType", 2, nullptr);
              params (t).setProperty ("fadeShape", 7, nullptr);
          },
          [] (const DeconvolutionResult& r)
          {
              // Codes outside the known ones load as FarinaEss and Tukey.
              EXPECT_EQ (r.parameters.sweepType, FarinaEss);
              EXPECT_EQ (r.parameters.fadeShape, Tukey);
          } },
        { "sweepType 1 loads as Novak, fadeShape 0 as Linear",
          [params] (juce::ValueTree& t)
          {
              params (t).setProperty ("sweepType", 1, nullptr);
              params (t).setProperty ("fadeShape", 0, nullptr);
          },
          [] (const DeconvolutionResult& r)
          {
              // 1 and 0 are the codes that load as NovakSss and Linear.
              EXPECT_EQ (r.parameters.sweepType, NovakSss);
              EXPECT_EQ (r.parameters.fadeShape, Linear);
          } },
        { "a missing parameter keeps its default",
          [params] (juce::ValueTree& t)
          {
              params (t).removeProperty ("levelDbfs", nullptr);
              params (t).setProperty ("sweepTimeSec", 2.0, nullptr);
          },
          [] (const DeconvolutionResult& r)
          {
              // Parameters are read one by one, so a missing one keeps its default while a present
              // one still loads.
              EXPECT_EQ (r.parameters.levelDbfs, defaultParameters().levelDbfs);
              EXPECT_EQ (r.parameters.sweepTimeSec, 2.0);
          } },
        { "numbers of another numeric kind convert",
          [] (juce::ValueTree& t)
          {
              t.setProperty ("sampleRateHz", 44100, nullptr);
              t.setProperty ("linearPeakIndex", 12.0, nullptr);
              t.setProperty ("sweepTotalSamples", (juce::int64) 99, nullptr);
          },
          [] (const DeconvolutionResult& r)
          {
              // An int, a double and an int64 are each converted to the field's own type.
              EXPECT_EQ (r.sampleRateHz, 44100.0);
              EXPECT_EQ (r.linearPeakIndex, 12);
              EXPECT_EQ (r.sweepTotalSamples, 99);
          } },
        { "properties not named are ignored",
          [] (juce::ValueTree& t)
          {
              // Unknown properties, an IR7 beyond harmonicCount, and extra children are all
              // ignored, so the IR count stays 7.
              t.setProperty ("comment", "measured on the bench", nullptr);
              t.setProperty ("IR7", juce::MemoryBlock (3, true), nullptr);
              t.appendChild (juce::ValueTree ("Notes"), nullptr);
          },
          [] (const DeconvolutionResult& r) { EXPECT_EQ (r.harmonicIrs.size(), 7u); } },
    };

    testutils::TempFolder tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto tree = smallTree();
        c.change (tree);
        const auto file = tmp.child ("case.orvcurve");
        // Each edited tree is re-encoded with a correct header, so only the lenient content is
        // under test.
        ASSERT_TRUE (testutils::writeBytes (file, curveBytesFor (tree)));
        juce::String problem;
        const auto loaded = CurveFile::load (file, &problem);
        // The reason is printed if a case that should load is refused.
        ASSERT_NE (loaded, nullptr) << problem;
        c.check (*loaded);
    }
}
