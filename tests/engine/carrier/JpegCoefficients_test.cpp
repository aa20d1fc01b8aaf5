// JPEG coefficient access on real photographs: bits laid in the usable
// coefficients come back from the written file, the usable set stays the
// same, an independent decoder (ImageMagick) sees the same picture to within
// a grey level, and the file keeps its frame, tables, scans, markers and
// size. Then the pictures that are refused.
#include "engine/carrier/JpegCoefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/Module.h"
#include "core/OutputFile.h"
#include "support/Carriers.h"
#include "support/Shell.h"
#include "support/Jpegs.h"

using namespace tovi;
using namespace tovi::testing;

namespace {

enum class Change { kLowBit, kStep };

Outcome ReadInto(JpegCoefficients& j, const Bytes& file) {
    return j.Read(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

// Slot and low bit of every usable coefficient, in the data area's order.
std::vector<std::pair<uint64_t, int>> UsableBits(JpegCoefficients& j) {
    std::vector<std::pair<uint64_t, int>> bits;
    for (auto c = j.Usable(); c.Next();) bits.emplace_back(c.Slot(), c.Bit());
    return bits;
}

// Lays random bits in every usable coefficient with `change`; returns them
// as UsableBits will read them back.
std::vector<std::pair<uint64_t, int>> LayBits(JpegCoefficients& j, Change change, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::pair<uint64_t, int>> laid;
    for (auto c = j.Usable(); c.Next();) {
        const int bit = int(gen() & 1), direction = gen() & 1 ? 1 : -1;
        if (change == Change::kLowBit)
            c.SetBit(bit);
        else if (c.Bit() != bit)
            c.Step(direction);
        laid.emplace_back(c.Slot(), bit);
    }
    return laid;
}

std::string Run(const std::string& cmd) { return ShellOutput(cmd + " 2>&1"); }

// ImageMagick's mean absolute difference of two pictures, in grey levels
// of 255; negative when it could not compare them.
double MeanDifference(const std::string& a, const std::string& b) {
    const std::string out = Run("compare -metric MAE '" + a + "' '" + b + "' null:");
    const size_t open = out.find('(');
    if (open == std::string::npos) return -1;
    return std::atof(out.c_str() + open + 1) * 255;
}

std::string Identify(const std::string& path, const std::string& format) {
    return Run("identify -format '" + format + "' '" + path + "'");
}

// The segments that describe the picture, by kind.
std::vector<JpegSegment> Only(const Bytes& jpeg, bool (*keep)(uint8_t)) {
    std::vector<JpegSegment> out;
    for (auto& s : Segments(jpeg))
        if (keep(s.marker)) out.push_back(s);
    return out;
}
bool IsMarkerKept(uint8_t m) { return (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }
bool IsFrame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }
bool IsScan(uint8_t m) { return m == 0xDA; }
bool IsRestart(uint8_t m) { return m == 0xDD; }

// Quantization tables by number, however they are split into segments.
std::vector<Bytes> QuantTables(const Bytes& jpeg) {
    std::vector<Bytes> tables(4);
    for (auto& s : Segments(jpeg)) {
        if (s.marker != 0xDB) continue;
        for (size_t at = 0; at < s.payload.size();) {
            const int pq = uint8_t(s.payload[at]) >> 4, tq = uint8_t(s.payload[at]) & 15;
            const size_t len = 1 + (pq ? 128 : 64);
            tables.at(tq) = s.payload.substr(at, len);
            at += len;
        }
    }
    return tables;
}

// A scan's components, spectral range and bit positions; not the numbers
// of its Huffman tables, which may differ.
Bytes ScanKey(const JpegSegment& sos) {
    const Bytes& p = sos.payload;
    Bytes key = p.substr(0, 1);
    for (size_t i = 0; i < size_t(uint8_t(p[0])); ++i) key += p[1 + 2 * i];
    return key + p.substr(p.size() - 3);
}

// The written file describes the same picture as the one read: frame
// (dimensions, sampling, baseline or progressive), quantization tables,
// restart interval, APPn and COM markers in order, and, for a picture of
// several scans, the same scans.
void ExpectSameStructure(const Bytes& in, const Bytes& out) {
    EXPECT_TRUE(SamePayloads(Only(in, IsFrame), Only(out, IsFrame))) << "frame";
    EXPECT_EQ(QuantTables(in), QuantTables(out));
    EXPECT_TRUE(SamePayloads(Only(in, IsRestart), Only(out, IsRestart))) << "restart interval";
    EXPECT_TRUE(SamePayloads(Only(in, IsMarkerKept), Only(out, IsMarkerKept))) << "APPn and COM markers";
    const auto inScans = Only(in, IsScan), outScans = Only(out, IsScan);
    ASSERT_EQ(inScans.size(), outScans.size());
    for (size_t i = 0; i < inScans.size(); ++i) EXPECT_EQ(ScanKey(inScans[i]), ScanKey(outScans[i])) << "scan " << i;
}

class Photograph : public ::testing::TestWithParam<std::string> {};

// Progressive at quality 75 and 90, sequential at 100 (quantization step 1),
// and a camera's picture with standard Huffman tables and data after EOI.
bool DecodedByImageMagick(const std::string& path) {
    for (const char* name : {"FreshFlower.jpg", "GreenMeadow.jpg", "Dune.jpg", "Wood.jpg"})
        if (path == Photo(name)) return true;
    return false;
}

// Every usable coefficient of a photograph gets a random bit, by low-bit
// replacement and by ±1 steps: the written file gives back the same usable
// set and the same bits, keeps its structure and its size to within 3 %,
// and (after the steps, for some) ImageMagick decodes it to the same
// dimensions and to within one grey level of the original on average.
TEST_P(Photograph, BitsComeBackAndThePictureStays) {
    const Bytes original = ReadFile(GetParam());
    ASSERT_FALSE(original.empty()) << GetParam() << " (from the mate-backgrounds package)";
    const std::string dir = TempFolder();
    for (const Change change : {Change::kLowBit, Change::kStep}) {
        SCOPED_TRACE(change == Change::kLowBit ? "low-bit replacement" : "steps");
        JpegCoefficients j;
        ASSERT_TRUE(ReadInto(j, original)) << ReadInto(j, original).message;
        const uint64_t usable = j.UsableCount();
        ASSERT_GT(usable, 10000u);
        const auto before = UsableBits(j);
        const auto laid = LayBits(j, change, 23);
        ASSERT_EQ(laid.size(), usable);
        Bytes written;
        ASSERT_TRUE(j.Write(written));

        JpegCoefficients back;
        ASSERT_TRUE(ReadInto(back, written));
        EXPECT_EQ(back.UsableCount(), usable);
        const auto got = UsableBits(back);
        EXPECT_TRUE(got == laid) << "the bits or the usable set changed";
        size_t flipped = 0;
        for (size_t i = 0; i < before.size() && i < got.size(); ++i) flipped += before[i].second != got[i].second;
        EXPECT_GT(flipped, usable / 3) << "the bits were not laid at all";

        ExpectSameStructure(original, written);
        EXPECT_EQ(back.Progressive(), j.Progressive());
        EXPECT_NEAR(double(written.size()), double(original.size()), 0.03 * double(original.size()));

        // Steps change the picture more; they are decoded, for a few kinds of
        // photograph, since ImageMagick takes a while over a whole one.
        if (change == Change::kLowBit || !DecodedByImageMagick(GetParam())) continue;
        const std::string path = dir + "/written.jpg";
        ASSERT_TRUE(WriteFile(path, written));
        EXPECT_EQ(Identify(path, "%wx%h"), Identify(GetParam(), "%wx%h"));
        const double mae = MeanDifference(GetParam(), path);
        EXPECT_GE(mae, 0);
        EXPECT_LT(mae, 1.0) << "mean difference in grey levels";
        std::remove(path.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(MateBackgrounds, Photograph, ::testing::ValuesIn(PhotoPaths()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             return name.substr(0, name.find('.'));
                         });

TEST(JpegCoefficients, TheTwelvePhotographsAreThere) { EXPECT_EQ(PhotoPaths().size(), 12u) << kPhotoFolder; }

// Unchanged coefficients of a camera's picture come back as the same file:
// its own Huffman tables are kept.
TEST(JpegCoefficients, AnUnchangedPictureIsWrittenAsItWas) {
    const Bytes original = ReadFile(Photo("Aqua.jpg"));
    JpegCoefficients j;
    ASSERT_TRUE(ReadInto(j, original));
    Bytes written;
    ASSERT_TRUE(j.Write(written));
    EXPECT_TRUE(written == original);
}

// Low-bit replacement keeps the sign and the pair (2,3), (4,5), ...; a step
// moves by one, turning back at a magnitude of 2 and at 1023, the largest an
// AC coefficient can be coded with. The extremes are written and read back.
TEST(JpegCoefficients, ChangesStayInsideTheDataArea) {
    const Bytes original = ReadFile(Photo("Dune.jpg"));
    JpegCoefficients j;
    ASSERT_TRUE(ReadInto(j, original));
    int checked = 0;
    for (auto c = j.Usable(); c.Next() && checked < 5000; ++checked) {
        const int v = c.Value();
        for (const int bit : {0, 1, 0}) {
            c.SetBit(bit);
            EXPECT_EQ(c.Bit(), bit);
            EXPECT_EQ(c.Value() < 0, v < 0);
            EXPECT_EQ(std::abs(c.Value()) >> 1, std::abs(v) >> 1);
        }
        c.SetBit(v & 1);
        ASSERT_EQ(c.Value(), v);
    }

    uint64_t upSlot = 0, downSlot = 0;
    int downValue = 0;
    bool haveUp = false, haveDown = false;
    constexpr int kSteps = 1100;
    for (auto c = j.Usable(); c.Next() && !(haveUp && haveDown);) {
        const int v = c.Value();
        if (!haveUp && v > 0) {   // up to 1023, then 1022 1023 1022 ...
            haveUp = true;
            upSlot = c.Slot();
            for (int i = 0, last = v; i < kSteps; ++i, last = c.Value()) {
                c.Step(1);
                ASSERT_EQ(std::abs(c.Value() - last), 1);
            }
            EXPECT_EQ(c.Value(), (kSteps - (1023 - v)) % 2 == 0 ? 1023 : 1022);
            while (c.Value() != 1023) c.Step(1);
            c.Step(1);
            EXPECT_EQ(c.Value(), 1022);
            c.Step(1);
            EXPECT_EQ(c.Value(), 1023);
        } else if (!haveDown && v < 0) {   // towards zero: up to -2, then -3 -2 -3 ...
            haveDown = true;
            downSlot = c.Slot();
            for (int i = 0, last = v; i < kSteps; ++i, last = c.Value()) {
                c.Step(1);
                ASSERT_EQ(std::abs(c.Value() - last), 1);
                ASSERT_LE(c.Value(), -2);
            }
            EXPECT_EQ(c.Value(), (kSteps - (-v - 2)) % 2 == 0 ? -2 : -3);
            downValue = c.Value();
        }
    }
    ASSERT_TRUE(haveUp && haveDown);
    Bytes written;
    ASSERT_TRUE(j.Write(written)) << "1023 could not be coded";
    JpegCoefficients back;
    ASSERT_TRUE(ReadInto(back, written));
    EXPECT_EQ(back.UsableCount(), j.UsableCount());
    for (auto c = back.Usable(); c.Next();) {
        if (c.Slot() == upSlot) {
            EXPECT_EQ(c.Value(), 1023);
        } else if (c.Slot() == downSlot) {
            EXPECT_EQ(c.Value(), downValue);
        }
    }
}

// Markers a photo carries (EXIF with its orientation, an ICC profile, a
// comment, Adobe's) and the restart interval survive, in baseline and
// progressive pictures, colour and gray; the file written through
// OutputFile is the one written to memory.
TEST(JpegCoefficients, KeepsMarkersAndRestartIntervals) {
    Bytes exif = Bytes("Exif\0\0II*\0", 10);
    Put32(exif, 8);
    Put16(exif, 1);                                  // one entry
    Put16(exif, 0x0112), Put16(exif, 3), Put32(exif, 1), Put16(exif, 6), Put16(exif, 0);   // Orientation 6
    Put32(exif, 0);
    Bytes icc = Bytes("ICC_PROFILE\0", 12) + Bytes{1, 1} + Noise(300, 5);
    const Bytes comment = "made for a test";
    struct Case {
        const char* name;
        JpegOptions options;
    };
    const std::vector<Case> cases = {
        {"baseline", {4, 85, false, 0, false}},
        {"baseline, restart every 5 MCUs", {4, 90, false, 5, false}},
        {"progressive, restart every 3 MCUs", {4, 80, true, 3, false}},
        {"progressive gray", {8, 95, true, 0, true}},
        {"progressive, scans of its own", {4, 75, true, 0, false, kOwnProgression, 7}},
    };
    const Bytes photo = ReadFile(Photo("LadyBird.jpg"));
    const std::string dir = TempFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes copy = SmallCopy(photo, c.options);
        const Bytes adobe = Bytes("Adobe", 5) + Bytes{0, 100, 0, 0, 0, 0, char(c.options.gray ? 0 : 1)};
        // After the JFIF marker, which must come first.
        const size_t jfifEnd = 4 + (size_t(uint8_t(copy[4])) << 8 | uint8_t(copy[5]));
        const Bytes in = copy.substr(0, jfifEnd) + Segment(0xE1, exif) + Segment(0xE2, icc) + Segment(0xFE, comment) +
                         Segment(0xEE, adobe) + copy.substr(jfifEnd);
        JpegCoefficients j;
        ASSERT_TRUE(ReadInto(j, in)) << ReadInto(j, in).message;
        EXPECT_EQ(j.RestartInterval(), c.options.restartInterval);
        EXPECT_EQ(j.Progressive(), c.options.progressive);
        LayBits(j, Change::kLowBit, 3);
        Bytes written;
        ASSERT_TRUE(j.Write(written));
        ExpectSameStructure(in, written);
        const auto kept = Only(written, IsMarkerKept);
        ASSERT_EQ(kept.size(), 5u);   // JFIF, EXIF, ICC, comment, Adobe: none twice
        EXPECT_EQ(kept[0].payload.substr(0, 5), Bytes("JFIF\0", 5));

        const std::string inPath = dir + "/in.jpg", outPath = dir + "/out.jpg";
        ASSERT_TRUE(WriteFile(inPath, in));
        {
            OutputFile out;
            ASSERT_TRUE(out.Open(outPath));
            ASSERT_TRUE(j.Write(out));
            ASSERT_TRUE(out.Commit());
        }
        EXPECT_TRUE(ReadFile(outPath) == written);
        EXPECT_EQ(Identify(outPath, "%[EXIF:Orientation]"), "6");
        const double mae = MeanDifference(inPath, outPath);
        EXPECT_GE(mae, 0);
        EXPECT_LT(mae, 1.0);
    }
}

// A progressive file whose scans leave out the low bits of some
// coefficients is written with scans that send them, so the bits laid there
// come back (the same scans again would drop them).
TEST(JpegCoefficients, AProgressionWithoutTheLowBitsIsCompleted) {
    const Bytes in = SmallCopy(ReadFile(Photo("YellowFlower.jpg")), {4, 90, true, 0, false, kShortProgression, 4});
    JpegCoefficients j;
    ASSERT_TRUE(ReadInto(j, in));
    ASSERT_EQ(j.Scans(), 4);
    const auto laid = LayBits(j, Change::kLowBit, 8);
    Bytes written;
    ASSERT_TRUE(j.Write(written));
    JpegCoefficients back;
    ASSERT_TRUE(ReadInto(back, written));
    EXPECT_TRUE(back.Progressive());
    EXPECT_TRUE(UsableBits(back) == laid);
}

// A sequential file whose Huffman table libjpeg reads but would not write
// with (here a symbol twice, in a code the picture never uses) gets tables
// made anew.
TEST(JpegCoefficients, TablesThatCannotBeWrittenAreMadeAnew) {
    Bytes in = SmallCopy(ReadFile(Photo("Garden.jpg")), {8, 85, false, 0, false});
    bool changed = false;   // the luminance AC table ends with the symbols 0xF9 0xFA
    for (size_t at = 2; at + 4 < in.size() && !changed;) {
        const size_t len = size_t(uint8_t(in[at + 2])) << 8 | uint8_t(in[at + 3]);
        if (uint8_t(in[at + 1]) == 0xC4 && in[at + 4] == 0x10 && uint8_t(in[at + 1 + len]) == 0xFA) {
            in[at + 1 + len] = char(0xF9);
            changed = true;
        }
        at += 2 + len;
    }
    ASSERT_TRUE(changed);
    JpegCoefficients j;
    ASSERT_TRUE(ReadInto(j, in)) << ReadInto(j, in).message;
    const auto laid = LayBits(j, Change::kLowBit, 9);
    Bytes written;
    const OutputOutcome o = j.Write(written);
    ASSERT_TRUE(o) << o.message;
    JpegCoefficients back;
    ASSERT_TRUE(ReadInto(back, written));
    EXPECT_TRUE(UsableBits(back) == laid);
}

// The AC symbols (run << 4 | size) of each Huffman table segment.
std::vector<std::vector<uint8_t>> AcSymbols(const Bytes& jpeg) {
    std::vector<std::vector<uint8_t>> tables;
    for (const auto& s : Only(jpeg, [](uint8_t m) { return m == 0xC4; })) {
        for (size_t at = 0; at + 17 <= s.payload.size();) {
            size_t count = 0;
            for (int i = 1; i <= 16; ++i) count += uint8_t(s.payload[at + i]);
            if (uint8_t(s.payload[at]) >> 4 == 1)
                tables.emplace_back(s.payload.begin() + long(at + 17), s.payload.begin() + long(at + 17 + count));
            at += 17 + count;
        }
    }
    return tables;
}

// The picture with `sym` added to its first AC table with a code of 16 bits
// after all the others: no code the picture uses changes, and tables made
// for the picture would not have it.
Bytes WithUnusedAcSymbol(Bytes jpeg, uint8_t sym) {
    for (size_t at = 2; at + 4 < jpeg.size();) {
        const size_t len = size_t(uint8_t(jpeg[at + 2])) << 8 | uint8_t(jpeg[at + 3]);
        if (uint8_t(jpeg[at + 1]) == 0xC4) {
            for (size_t t = at + 4; t + 17 <= at + 2 + len;) {
                size_t count = 0;
                for (int i = 1; i <= 16; ++i) count += uint8_t(jpeg[t + i]);
                if (uint8_t(jpeg[t]) >> 4 == 1) {
                    jpeg[t + 16] = char(uint8_t(jpeg[t + 16]) + 1);
                    jpeg.insert(t + 17 + count, 1, char(sym));
                    jpeg[at + 2] = char((len + 1) >> 8);
                    jpeg[at + 3] = char((len + 1) & 0xFF);
                    return jpeg;
                }
                t += 17 + count;
            }
        }
        at += 2 + len;
    }
    return {};
}

// A sequential picture whose own tables lack symbols keeps them while they
// code every coefficient, and gets new ones as soon as a coefficient needs a
// symbol they lack.
TEST(JpegCoefficients, OwnTablesAreKeptExactlyWhileTheyCodeEverySymbol) {
    JpegOptions options;
    options.scaleDenom = 8;
    options.optimize = true;
    const Bytes optimized = SmallCopy(ReadFile(Photo("Garden.jpg")), options);
    const auto made = AcSymbols(optimized);
    ASSERT_FALSE(made.empty());
    ASSERT_TRUE(std::find(made[0].begin(), made[0].end(), 0xE9) == made[0].end());
    const Bytes in = WithUnusedAcSymbol(optimized, 0xE9);   // 14 zeros, then a size of 9
    const auto tables = AcSymbols(in);
    ASSERT_FALSE(tables.empty());
    for (const auto& t : tables)
        for (const uint8_t sym : t) ASSERT_LT(sym & 0x0F, 10) << "the test needs tables without size 10";

    struct Case {
        const char* name;
        bool toLargest;   // the first positive usable coefficient goes to 1023 (size 10)
        bool tablesKept;
    };
    for (const Case& k : {Case{"low bits only", false, true}, Case{"a coefficient of size 10", true, false}}) {
        SCOPED_TRACE(k.name);
        JpegCoefficients j;
        ASSERT_TRUE(ReadInto(j, in)) << ReadInto(j, in).message;
        auto laid = LayBits(j, Change::kLowBit, 5);
        if (k.toLargest) {
            for (auto c = j.Usable(); c.Next();) {
                if (c.Value() <= 0) continue;
                while (c.Value() != 1023) c.Step(1);
                for (auto& [slot, bit] : laid)
                    if (slot == c.Slot()) bit = 1;
                break;
            }
        }
        Bytes written;
        const OutputOutcome o = j.Write(written);
        ASSERT_TRUE(o) << o.message;
        EXPECT_EQ(AcSymbols(written) == tables, k.tablesKept);
        JpegCoefficients back;
        ASSERT_TRUE(ReadInto(back, written));
        EXPECT_TRUE(UsableBits(back) == laid);
    }
}

// A failing destination fails the write with its own reason.
TEST(JpegCoefficients, ReportsAnOutputThatCannotBeWritten) {
    JpegCoefficients j;
    ASSERT_TRUE(ReadInto(j, ReadFile(Photo("FreshFlower.jpg"))));
    OutputFile notOpen;
    const OutputOutcome o = j.Write(notOpen);
    EXPECT_FALSE(o);
    EXPECT_EQ(o.error, EBADF);
    EXPECT_NE(o.message.find("no output file is open"), std::string::npos) << o.message;
    JpegCoefficients none;
    Bytes bytes;
    EXPECT_FALSE(none.Write(bytes));
    EXPECT_TRUE(bytes.empty());
}

// Files that are not JPEG pictures, are cut short, or claim more than is
// taken are refused with a reason, and nothing of them is kept.
TEST(JpegCoefficients, RefusesWhatItCannotTake) {
    const Bytes photo = ReadFile(Photo("GreenMeadow.jpg"));
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"empty", "", "not a JPEG picture"},
        {"a bitmap", Bmp(8, 8, 24), "not a JPEG picture"},
        {"only SOI", Bytes{char(0xFF), char(0xD8)}, "ends inside the picture"},
        {"cut in the header", photo.substr(0, 100), "ends inside the picture"},
        {"cut in the scans", photo.substr(0, photo.size() / 2), "ends inside the picture"},
        {"without its EOI", photo.substr(0, photo.size() - 2), "ends inside the picture"},
        {"an EOI inside a scan", photo.substr(0, photo.size() / 2) + Bytes{char(0xFF), char(0xD9)},
         "premature end of data segment"},
        {"65500 x 65500", HeaderOnly(0xC0, 65500, 65500, 3), "65500 x 65500 pixels is more"},
        {"20000 x 20000", HeaderOnly(0xC0, 20000, 20000, 1), "20000 x 20000 pixels is more"},
        {"16000 x 16000 in a small file", HeaderOnly(0xC2, 16000, 16000, 1), "too short for the 16000 x 16000"},
        {"5 components", HeaderOnly(0xC0, 64, 64, 5), "5 colour components"},
        {"arithmetic-coded", HeaderOnly(0xC9, 64, 64, 3), "arithmetic-coded"},
        {"too many scans", ManyScans(64, 64, JpegCoefficients::kMaxScans), "more than 100 scans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegCoefficients j;
        ASSERT_TRUE(ReadInto(j, photo));
        const Outcome o = ReadInto(j, c.file);
        EXPECT_FALSE(o);
        EXPECT_NE(o.message.find(c.reason), std::string::npos) << o.message;
        EXPECT_FALSE(j.Loaded());
        EXPECT_EQ(j.UsableCount(), 0u);
        EXPECT_FALSE(j.Usable().Next());
    }
}

// As many scans as are taken are read, and written again (this scan order
// is one libjpeg reads but will not write, so the usual progression takes
// its place).
TEST(JpegCoefficients, TakesAsManyScansAsAllowed) {
    JpegCoefficients j;
    const Outcome o = ReadInto(j, ManyScans(64, 64, JpegCoefficients::kMaxScans - 1));
    ASSERT_TRUE(o) << o.message;
    EXPECT_EQ(j.Scans(), JpegCoefficients::kMaxScans);
    EXPECT_EQ(j.UsableCount(), 0u);
    Bytes written;
    ASSERT_TRUE(j.Write(written));
    JpegCoefficients back;
    ASSERT_TRUE(ReadInto(back, written));
    EXPECT_TRUE(back.Progressive());
    EXPECT_EQ(back.Width(), 64u);
}

}  // namespace
