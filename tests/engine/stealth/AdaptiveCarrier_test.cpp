// The adaptive stealth layout through the engine and the extraction service,
// on crops of real photographs (bitmap and PNG) and real recordings: round
// trips, the clean answer for wrong passwords and damage, the capacity
// figures, salts, and carriers of the first stealth layout still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cipher/Algorithms.h"
#include "cipher/PasswordKey.h"
#include "engine/AdaptiveCarrier.h"
#include "engine/EngineHarness.h"
#include "engine/Extraction.h"
#include "engine/StealthCarrier.h"
#include "engine/stealth/StealthPlan.h"
#include "support/Carriers.h"
#include "support/JpegPlanes.h"
#include "support/Jpegs.h"
#include "support/Photos.h"

using namespace tovi;
using namespace tovi::testing;
namespace ad = tovi::stealth::adaptive;

namespace {

using Files = std::vector<std::pair<std::string, Bytes>>;

class AdaptiveCarrier : public ::testing::Test {
protected:
    static void SetUpTestSuite() { passwordkey::SetCostForTesting(passwordkey::Cost{1, 64}); }
    static void TearDownTestSuite() { passwordkey::SetCostForTesting(std::nullopt); }
};

// A carrier file made from real content.
struct Made {
    std::string name, ext;
    int32_t kind;
    Bytes bytes;
};

const Rgb& Picture(const std::string& file) {
    static std::map<std::string, Rgb> loaded;
    auto it = loaded.find(file);
    if (it == loaded.end()) it = loaded.emplace(file, LoadJpeg(std::string(kPhotoFolder) + "/" + file)).first;
    return it->second;
}

Bytes Recording(const std::string& file) { return ReadFile("/usr/share/sounds/alsa/" + file); }

// Several alsa-utils recordings (16-bit mono speech, 48 kHz) one after the
// other in one sound, for room that a single short recording lacks; empty
// when one is missing.
Bytes Recordings(const std::vector<std::string>& files) {
    Bytes samples;
    for (const std::string& f : files) {
        const Bytes b = Recording(f);
        const WavLayout l = WavLayoutOf(b);
        if (l.bits != 16 || l.channels != 1) return {};
        samples += b.substr(l.offset, l.bytes);
    }
    return Wav(1, 16, 48000, samples);
}

// Carriers with room for forty files' names under the rate cap, yet small
// enough that the table stays quick: a bitmap with padded rows (157 pixels
// of three bytes), an RGB and a gray PNG, speech as alsa-utils ships it and
// other speech widened to 24 bits.
std::vector<Made> Carriers() {
    std::vector<Made> out;
    const Rgb& storm = Picture("Storm.jpg");
    const Rgb& ladybird = Picture("LadyBird.jpg");
    if (storm.width == 0 || ladybird.width == 0) return out;
    out.push_back({"bmp photo", ".bmp", kCarrierBitmap, BmpOf(Crop(storm, 700, 300, 157, 600))});
    out.push_back({"png rgb photo", ".png", kCarrierPng, PngOf(RgbSamples(Crop(ladybird, 600, 500, 300, 300)))});
    out.push_back({"png gray photo", ".png", kCarrierPng, PngOf(GraySamples(Crop(storm, 100, 200, 480, 480)))});
    const Bytes center = Recordings({"Front_Center.wav", "Side_Left.wav", "Side_Right.wav", "Rear_Right.wav"});
    const Bytes left = Recordings({"Front_Left.wav", "Rear_Left.wav", "Front_Right.wav", "Rear_Center.wav"});
    if (center.empty() || left.empty()) return {};
    out.push_back({"wav16 speech", ".wav", kCarrierWave, center});
    out.push_back({"wav24 speech", ".wav", kCarrierWave, Widened24(left)});
    return out;
}

std::string FreshDir(const std::string& dir, const std::string& name) {
    const std::string d = dir + "/" + name;
    EXPECT_EQ(std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str()), 0);
    return d;
}

bool EmptyDir(const std::string& dir) {
    const std::string cmd = "test -z \"$(ls -A '" + dir + "')\"";
    return std::system(cmd.c_str()) == 0;
}

void ChooseStealth(Harness& h, const std::string& in, const std::string& pwd, bool allow = false) {
    h.eng.ImageFile(in);
    h.eng.EncrypMe(true);
    h.eng.EncryptionAlgorithm(algorithms::kStealth);
    h.eng.Pwd(pwd);
    h.eng.AllowDetectable(allow);
}

// Hides `files` (written into `dir`) into `in`, writing `out`; the engine's errors.
std::vector<std::string> Hide(const std::string& dir, const std::string& in, int32_t kind, const Files& files,
                              const std::string& out, const std::string& pwd, bool allow = false) {
    Harness h(kind);
    ChooseStealth(h, in, pwd, allow);
    int k = 0;
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(WriteFile(dir + "/" + name, bytes));
        h.eng.AddFile(dir + "/" + name, name, "k" + std::to_string(++k));
    }
    h.eng.Encodeit();
    if (h.eng.EncodeSucceeded()) {
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
        EXPECT_TRUE(h.eng.SaveSucceeded());
    }
    return h.errors;
}

// Looks into `carrier` with `pwd` and writes what it finds into `dest`.
Found LookAndWrite(const std::string& carrier, int32_t kind, const std::string& pwd, const std::string& dest,
                   Files& got) {
    Harness h(kind);
    h.eng.ImageFile(carrier);
    Extraction x(h.eng);
    std::vector<ClsStegano::HiddenEntry> entries;
    const Found look = x.Find(pwd, entries);
    if (look.kind != Found::Kind::kKeyed) return look;
    ExtractOutcome failure;
    std::vector<std::string> notes;
    const std::vector<std::string> names = x.Names(entries, pwd, failure, notes);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ExtractOutcome o = x.Write(entries[i], pwd, dest + "/" + names[i], false);
        EXPECT_TRUE(o.Written()) << o.message;
        got.emplace_back(names[i], ReadFile(dest + "/" + names[i]));
    }
    return look;
}

// The samples of a carrier file as the layout reads them.
AdaptiveSamples SamplesOf(const std::string& path, int32_t kind) {
    CarrierFile cf;
    AdaptiveSamples s;
    EXPECT_TRUE(OpenKeyedCarrier(cf, path, kind).ok);
    if (cf.carrier) {
        EXPECT_TRUE(ReadAdaptiveSamples(cf, s).ok);
    }
    return s;
}

// The room with the stealth layout chosen and these files (empty) attached.
int32_t RoomLeft(const std::string& dir, const std::string& in, int32_t kind, const std::vector<std::string>& names) {
    Harness h(kind);
    ChooseStealth(h, in, "pw");
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(WriteFile(dir + "/" + names[i], ""));
        EXPECT_TRUE(h.eng.AddFile(dir + "/" + names[i], names[i], "k" + std::to_string(i)));
    }
    return h.eng.BytesTotal() - h.eng.BytesAdded();
}

// The largest file that hides under the rate cap, the stealth layout chosen.
int64_t LargestFile(const std::string& in, int32_t kind) {
    Harness h(kind);
    ChooseStealth(h, in, "pw");
    int64_t largest = 0;
    EXPECT_TRUE(h.eng.LargestFile(largest)) << ::testing::PrintToString(h.errors);
    return largest;
}

// Every combination of carrier, file count and size, up to the room left
// exactly: the files come back whole, and only samples the layout may use
// moved, by one.
TEST_F(AdaptiveCarrier, RoundTripsEveryKindFileCountAndSize) {
    const std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty()) << "the photographs or the alsa-utils recordings are missing";
    const std::string dir = Scratch("adaptive_round");
    for (const Made& m : carriers) {
        const std::string in = dir + "/in" + m.ext, out = dir + "/out" + m.ext;
        ASSERT_TRUE(WriteFile(in, m.bytes));
        const AdaptiveSamples before = SamplesOf(in, m.kind);
        for (const int count : {1, 5, 40}) {
            std::vector<std::string> names;
            for (int i = 0; i < count; ++i)
                names.push_back(i == 0 ? "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.txt" : "file" + std::to_string(i));
            const int32_t left = RoomLeft(dir, in, m.kind, names);
            ASSERT_GT(left, 0) << m.name << ", " << count << " files";
            // Empty files, a few bytes each, about half the room, and the room exactly.
            for (const int64_t total : {int64_t(0), int64_t(3 * count), int64_t(left / 2), int64_t(left)}) {
                SCOPED_TRACE(m.name + ", " + std::to_string(count) + " files, " + std::to_string(total) + " bytes");
                Files files;
                for (int i = 0; i < count; ++i) {
                    const int64_t share = total / count + (i < total % count ? 1 : 0);
                    files.emplace_back(names[size_t(i)], Noise(size_t(share), uint32_t(total + i)));
                }
                const std::vector<std::string> errors = Hide(dir, in, m.kind, files, out, "pass word");
                ASSERT_TRUE(errors.empty()) << errors[0];
                const AdaptiveSamples after = SamplesOf(out, m.kind);
                ASSERT_EQ(after.values.size(), before.values.size());
                ASSERT_EQ(after.use, before.use);
                size_t moved = 0;
                for (size_t i = 0; i < before.values.size(); ++i) {
                    const int32_t d = after.values[i] - before.values[i];
                    if (d == 0) continue;
                    ++moved;
                    ASSERT_EQ(std::abs(d), 1) << "sample " << i;
                    ASSERT_TRUE(before.use.empty() || before.use[i] != kUnusable) << "unusable sample " << i;
                }
                EXPECT_GT(moved, 0u);
                const std::string dest = FreshDir(dir, "x");
                Files got;
                const Found look = LookAndWrite(out, m.kind, "pass word", dest, got);
                ASSERT_EQ(look.kind, Found::Kind::kKeyed) << look.why;
                EXPECT_EQ(got, files);
            }
        }
    }
}

// A bitmap's header and row padding, and a sound's chunks around its
// samples, go out as they came.
TEST_F(AdaptiveCarrier, EverythingButTheSamplesIsCopied) {
    const std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty());
    const std::string dir = Scratch("adaptive_copied");
    const Made& bmp = carriers[0];
    const Bytes after = "LIST" + Bytes("\x06\0\0\0", 4) + "tail!!";
    const Made wav{"wav with a tail", ".wav", kCarrierWave, Recording("Front_Right.wav") + after};
    for (const Made& m : {bmp, wav}) {
        SCOPED_TRACE(m.name);
        const std::string in = dir + "/in" + m.ext, out = dir + "/out" + m.ext;
        ASSERT_TRUE(WriteFile(in, m.bytes));
        // Half the room: the recording alone is short.
        const int64_t size = LargestFile(in, m.kind) / 2;
        ASSERT_GT(size, 0);
        ASSERT_TRUE(Hide(dir, in, m.kind, {{"a.bin", Noise(size_t(size), 1)}}, out, "pw").empty());
        const Bytes got = ReadFile(out);
        ASSERT_EQ(got.size(), m.bytes.size());
        if (m.kind == kCarrierBitmap) {
            EXPECT_EQ(got.substr(0, 54), m.bytes.substr(0, 54));
            const size_t stride = (157 * 3 + 3) / 4 * 4;
            for (size_t at = 54; at < got.size(); at += stride)
                EXPECT_EQ(got.substr(at + 157 * 3, stride - 157 * 3), m.bytes.substr(at + 157 * 3, stride - 157 * 3));
        } else {
            const WavLayout l = WavLayoutOf(m.bytes);
            ASSERT_GT(l.bits, 0);
            EXPECT_EQ(got.substr(0, l.offset), m.bytes.substr(0, l.offset));
            EXPECT_EQ(got.substr(l.offset + l.bytes), m.bytes.substr(l.offset + l.bytes));
        }
        Files back;
        EXPECT_EQ(LookAndWrite(out, m.kind, "pw", FreshDir(dir, "x"), back).kind, Found::Kind::kKeyed);
    }
}

// A wrong password on a carrier that holds files and the right one on a
// clean carrier give the same answer: nothing, no reason, nothing written.
TEST_F(AdaptiveCarrier, WrongPasswordsAndCleanCarriersGiveTheSameAnswer) {
    const std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty());
    const std::string dir = Scratch("adaptive_wrong");
    for (const Made& m : carriers) {
        SCOPED_TRACE(m.name);
        const std::string clean = dir + "/clean" + m.ext, stego = dir + "/stego" + m.ext;
        ASSERT_TRUE(WriteFile(clean, m.bytes));
        ASSERT_TRUE(Hide(dir, clean, m.kind, {{"a.txt", Noise(300, 1)}, {"b", Bytes()}}, stego, "right").empty());
        const std::string dest = FreshDir(dir, "none");
        std::vector<std::pair<std::string, std::string>> looks = {{clean, "right"}, {clean, "wrong"}};
        for (int i = 0; i < 12; ++i) looks.emplace_back(stego, i == 0 ? "Right" : "wrong " + std::to_string(i));
        for (const auto& [path, pwd] : looks) {
            Files got;
            const Found look = LookAndWrite(path, m.kind, pwd, dest, got);
            EXPECT_EQ(look.kind, Found::Kind::kNothing) << path << " with " << pwd;
            EXPECT_TRUE(look.why.empty()) << look.why;
            EXPECT_TRUE(got.empty());
        }
        EXPECT_TRUE(EmptyDir(dest));
        Files got;
        EXPECT_EQ(LookAndWrite(stego, m.kind, "right", dest, got).kind, Found::Kind::kKeyed);
    }
}

// The low bit of any candidate sample (any usable one, wet or dry) takes
// part in a syndrome: flipping it makes the carrier read as clean, and the
// extraction writes nothing. A few hundred positions of each kind.
TEST_F(AdaptiveCarrier, AFlippedLowBitInAnyCarryingSampleIsRefused) {
    const std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty());
    const std::string dir = Scratch("adaptive_flip");
    struct Case {
        const Made* made;
        int picks;
    };
    // The bitmap, the RGB PNG (decoded and encoded again for each flip) and the 24-bit sound.
    for (const Case& k : {Case{&carriers[0], 200}, Case{&carriers[1], 50}, Case{&carriers[4], 200}}) {
        const Made& m = *k.made;
        SCOPED_TRACE(m.name);
        const std::string in = dir + "/in" + m.ext, out = dir + "/out" + m.ext, bad = dir + "/bad" + m.ext;
        ASSERT_TRUE(WriteFile(in, m.bytes));
        ASSERT_TRUE(Hide(dir, in, m.kind, {{"f.bin", Noise(600, 4)}}, out, "pw").empty());
        const Bytes good = ReadFile(out);
        const AdaptiveSamples s = SamplesOf(out, m.kind);
        std::vector<size_t> candidates;
        const uint64_t rowPixels = uint64_t(s.shape.width) * s.shape.channels;
        for (size_t i = 0; i < s.values.size(); ++i)
            if ((s.use.empty() || s.use[i] != kUnusable) &&
                (s.shape.kind != stealth::Shape::Kind::kPicture || i % s.shape.stride < rowPixels))
                candidates.push_back(i);
        ASSERT_GT(candidates.size(), 1000u);
        // The first and the last candidate, then a spread at random.
        std::vector<size_t> picks = {candidates.front(), candidates.back()};
        std::mt19937 gen(7);
        while (int(picks.size()) < k.picks) picks.push_back(candidates[gen() % candidates.size()]);
        const WavLayout wav = m.kind == kCarrierWave ? WavLayoutOf(good) : WavLayout{};
        for (size_t n = 0; n < picks.size(); ++n) {
            const size_t i = picks[n];
            Bytes damaged = good;
            if (m.kind == kCarrierBitmap) {
                damaged[54 + i] ^= 1;
            } else if (m.kind == kCarrierWave) {
                damaged[wav.offset + i * (wav.bits / 8)] ^= 1;
            } else {
                const RawPng p = DecodeRawPng(good);
                ASSERT_TRUE(p.ok);
                Samples px{p.width, p.height, uint32_t(p.channels), {}};
                px.px.assign(p.samples.begin(), p.samples.end());
                px.px[i] ^= 1;
                damaged = PngOf(px);
            }
            ASSERT_TRUE(WriteFile(bad, damaged));
            std::string why;
            EXPECT_FALSE(AdaptiveLook(bad, m.kind, "pw", why).has_value()) << "sample " << i;
            EXPECT_TRUE(why.empty()) << why;
            // Every tenth through the whole extraction, which also tries the first layout.
            if (n % 10 == 0) {
                const std::string dest = FreshDir(dir, "x");
                Files got;
                EXPECT_EQ(LookAndWrite(bad, m.kind, "pw", dest, got).kind, Found::Kind::kNothing) << "sample " << i;
                EXPECT_TRUE(EmptyDir(dest)) << "sample " << i;
            }
        }
    }
}

// LargestFile, the room and the hide follow the adaptive layout's own
// capacity at its cap: exactly the figure is hidden, one byte more is
// refused naming the rate unless a detectable carrier is allowed.
TEST_F(AdaptiveCarrier, CapacityFiguresAreTheAdaptiveLayouts) {
    const std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty());
    const std::string dir = Scratch("adaptive_capacity");
    for (const Made& m : {carriers[0], carriers[2], carriers[3]}) {
        SCOPED_TRACE(m.name);
        const std::string in = dir + "/in" + m.ext, out = dir + "/out" + m.ext;
        ASSERT_TRUE(WriteFile(in, m.bytes));
        const ad::Count count = ad::CountSamples(SamplesOf(in, m.kind).View());
        const uint64_t perFile = stealth::kCountBytes + stealth::kPerFileBytes;
        for (const bool allow : {false, true}) {
            Harness h(m.kind);
            ChooseStealth(h, in, "pw", allow);
            int64_t largest = 0;
            ASSERT_TRUE(h.eng.LargestFile(largest)) << ::testing::PrintToString(h.errors);
            EXPECT_EQ(uint64_t(largest), *ad::PlainCapacity(count, allow) - perFile) << allow;
            if (!allow) {
                EXPECT_EQ(uint64_t(h.eng.BytesTotal()), *ad::PlainCapacity(count, false) - stealth::kCountBytes);
            }
        }
        Harness h(m.kind);
        ChooseStealth(h, in, "pw");
        int64_t largest = 0;
        ASSERT_TRUE(h.eng.LargestFile(largest));
        ASSERT_TRUE(Hide(dir, in, m.kind, {{"f", Noise(size_t(largest) - 1, 2)}}, out, "pw").empty());
        const std::vector<std::string> refused = Hide(dir, in, m.kind, {{"f", Noise(size_t(largest), 2)}}, out, "pw");
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find("above the safe rate"), std::string::npos) << refused[0];
        EXPECT_TRUE(Hide(dir, in, m.kind, {{"f", Noise(size_t(largest), 2)}}, out, "pw", true).empty());
        Files got;
        ASSERT_EQ(LookAndWrite(out, m.kind, "pw", FreshDir(dir, "x"), got).kind, Found::Kind::kKeyed);
        EXPECT_EQ(got, (Files{{"f", Noise(size_t(largest), 2)}}));
    }
}

// The salt comes from the carrier's own samples and survives the hide, so
// hides into different carriers never share it, even through one engine
// (the desktop program joining twice).
TEST_F(AdaptiveCarrier, HidesIntoDifferentCarriersNeverShareASalt) {
    std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty());
    const Rgb& storm = Picture("Storm.jpg");
    // Two crops of one photograph side by side, and two recordings alike in form.
    carriers.push_back({"bmp next crop", ".bmp", kCarrierBitmap, BmpOf(Crop(storm, 857, 400, 157, 150))});
    carriers.push_back({"wav16 other speech", ".wav", kCarrierWave, Recording("Rear_Center.wav")});
    const std::string dir = Scratch("adaptive_salt");
    ASSERT_TRUE(WriteFile(dir + "/a.txt", Noise(200, 9)));
    Harness h(kCarrierNone);
    std::set<std::array<uint8_t, 16>> salts;
    for (size_t i = 0; i < carriers.size(); ++i) {
        const Made& m = carriers[i];
        SCOPED_TRACE(m.name);
        const std::string in = dir + "/in" + std::to_string(i) + m.ext, out = dir + "/out" + std::to_string(i) + m.ext;
        ASSERT_TRUE(WriteFile(in, m.bytes));
        h.eng.CarrierKind(m.kind);
        ChooseStealth(h, in, "one password");
        if (i == 0) {
            ASSERT_TRUE(h.eng.AddFile(dir + "/a.txt", "a.txt", "k1"));
        }
        h.eng.Encodeit();
        ASSERT_TRUE(h.eng.EncodeSucceeded()) << ::testing::PrintToString(h.errors);
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
        ASSERT_TRUE(h.eng.SaveSucceeded());
        const std::array<uint8_t, 16> salt = ad::SaltOf(SamplesOf(out, m.kind).View());
        EXPECT_EQ(salt, ad::SaltOf(SamplesOf(in, m.kind).View()));
        EXPECT_TRUE(salts.insert(salt).second) << "a salt repeats";
    }
}

// Both stealth layouts seal through one stream whose header is random:
// sealing the same files twice under the same key (two hides into one
// carrier with one password) never repeats it.
TEST_F(AdaptiveCarrier, TwoSealsUnderOneKeyNeverShareAStreamHeader) {
    const std::vector<stealth::HiddenFile> files{{"a.txt", {1, 2, 3}}};
    ad::Key key{};
    key.fill(7);
    stealth::Keys keys;
    keys.stream = key;
    std::set<std::vector<uint8_t>> headers;
    for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> a, b;
        ASSERT_TRUE(ad::Seal(files, 3, key, a));
        ASSERT_TRUE(stealth::Seal(files, 0, keys, b));
        EXPECT_EQ(ad::Open(a, 3, key), files);
        EXPECT_EQ(stealth::Open(b, 0, keys), files);
        EXPECT_TRUE(headers.emplace(a.begin(), a.begin() + stealth::kStreamHeaderBytes).second);
        EXPECT_TRUE(headers.emplace(b.begin(), b.begin() + stealth::kStreamHeaderBytes).second);
    }
}

// A bitmap, PNG, sound or JPEG photograph hidden in with the first stealth
// layout is still read by a look with the password.
TEST_F(AdaptiveCarrier, CarriersOfTheFirstLayoutAreStillRead) {
    const std::vector<Made> carriers = Carriers();
    ASSERT_FALSE(carriers.empty());
    const std::string dir = Scratch("adaptive_first");
    const std::vector<stealth::HiddenFile> files{{"old notes.txt", {'o', 'l', 'd'}}, {"empty", {}}};
    const Made jpeg{"jpeg", ".jpg", kCarrierJpeg,
                    SmallCopy(ReadFile(tovi::testing::Photo("LadyBird.jpg")), {.scaleDenom = 4})};
    for (const Made& m : {carriers[0], carriers[1], carriers[3], jpeg}) {
        SCOPED_TRACE(m.name);
        const std::string in = dir + "/in" + m.ext, out = dir + "/out" + m.ext;
        ASSERT_TRUE(WriteFile(in, m.bytes));
        StealthHide first;
        ASSERT_TRUE(first.Begin(in, m.kind, files, "pw", false).ok);
        ASSERT_TRUE(first.Embed().ok);
        ASSERT_TRUE(first.Write(out, true).ok);
        std::string why;
        EXPECT_FALSE(AdaptiveLook(out, m.kind, "pw", why).has_value());
        Files got;
        ASSERT_EQ(LookAndWrite(out, m.kind, "pw", FreshDir(dir, "x"), got).kind, Found::Kind::kKeyed);
        EXPECT_EQ(got, (Files{{"old notes.txt", "old"}, {"empty", ""}}));
    }
}

// JPEG photographs, baseline and progressive, gray and colour at 4:4:4 and
// 4:2:0: one and five files of 0 bytes up to the room left come back; only
// AC coefficients moved, each by one step; the markers and tables stay (the
// Huffman tables may be made anew) and the size within 3 %; a wrong password
// and the clean photograph give the same answer.
TEST_F(AdaptiveCarrier, JpegPhotographsRoundTripKeepingTheirStructure) {
    const Bytes storm = ReadFile(tovi::testing::Photo("Storm.jpg")), bird = ReadFile(tovi::testing::Photo("LadyBird.jpg"));
    ASSERT_FALSE(storm.empty() || bird.empty()) << "mate-backgrounds is missing";
    struct Case {
        const char* name;
        Bytes jpeg;
    };
    const std::vector<Case> cases = {
        {"baseline colour 4:2:0", SmallCopy(storm, {.scaleDenom = 2})},
        {"progressive colour 4:2:0", SmallCopy(bird, {.scaleDenom = 2, .progressive = true})},
        {"baseline colour 4:4:4", SmallCopy(bird, {.scaleDenom = 4, .quality = 90, .fullChroma = true})},
        {"progressive colour 4:4:4", SmallCopy(storm, {.scaleDenom = 2, .progressive = true, .fullChroma = true})},
        {"baseline gray", SmallCopy(bird, {.scaleDenom = 4, .gray = true})},
        {"progressive gray", SmallCopy(storm, {.scaleDenom = 2, .progressive = true, .gray = true})},
    };
    // The segments a hide keeps byte for byte: all but the Huffman tables.
    auto kept = [](const Bytes& jpeg) {
        std::vector<JpegSegment> out = Segments(jpeg);
        for (JpegSegment& s : out)
            if (s.marker == 0xC4) s.payload.clear();
        return out;
    };
    const std::string dir = Scratch("adaptive_jpeg");
    for (const Case& c : cases) {
        const std::string in = dir + "/in.jpg", out = dir + "/out.jpg";
        ASSERT_TRUE(WriteFile(in, c.jpeg));
        const CoefficientPicture before = ReadCoefficients(c.jpeg);
        ASSERT_FALSE(before.Empty()) << c.name;
        for (const int count : {1, 5}) {
            std::vector<std::string> names;
            for (int i = 0; i < count; ++i) names.push_back("photo note " + std::to_string(i));
            const int32_t left = RoomLeft(dir, in, kCarrierJpeg, names);
            ASSERT_GT(left, 300) << c.name;
            for (const int64_t total : {int64_t(0), int64_t(left / 2), int64_t(left)}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " files, " + std::to_string(total) +
                             " bytes");
                Files files;
                for (int i = 0; i < count; ++i)
                    files.emplace_back(names[size_t(i)],
                                       Noise(size_t(total / count + (i < total % count ? 1 : 0)), uint32_t(total + i)));
                const std::vector<std::string> errors = Hide(dir, in, kCarrierJpeg, files, out, "pass word");
                ASSERT_TRUE(errors.empty()) << errors[0];
                const Bytes written = ReadFile(out);
                EXPECT_TRUE(SamePayloads(kept(written), kept(c.jpeg)));
                EXPECT_NEAR(double(written.size()), double(c.jpeg.size()), 0.03 * double(c.jpeg.size()));
                const CoefficientPicture after = ReadCoefficients(written);
                ASSERT_EQ(after.components.size(), before.components.size());
                size_t moved = 0;
                for (size_t ci = 0; ci < before.components.size(); ++ci) {
                    const std::vector<int16_t>& b = before.components[ci].coefficients;
                    const std::vector<int16_t>& a = after.components[ci].coefficients;
                    ASSERT_EQ(a.size(), b.size());
                    for (size_t i = 0; i < b.size(); ++i) {
                        if (a[i] == b[i]) continue;
                        ++moved;
                        ASSERT_NE(i % 64, 0u) << "a DC coefficient moved, component " << ci;
                        ASSERT_EQ(std::abs(a[i] - b[i]), 1) << "component " << ci << ", " << i;
                    }
                }
                EXPECT_GT(moved, 0u);
                Files got;
                ASSERT_EQ(LookAndWrite(out, kCarrierJpeg, "pass word", FreshDir(dir, "x"), got).kind,
                          Found::Kind::kKeyed);
                EXPECT_EQ(got, files);
                if (count == 1 && total == left) {
                    const std::string none = FreshDir(dir, "none");
                    for (const auto& [path, pwd] : {std::pair{out, std::string("pass Word")}, std::pair{in, std::string("pass word")}}) {
                        Files nothing;
                        const Found look = LookAndWrite(path, kCarrierJpeg, pwd, none, nothing);
                        EXPECT_EQ(look.kind, Found::Kind::kNothing) << path;
                        EXPECT_TRUE(look.why.empty()) << look.why;
                    }
                    EXPECT_TRUE(EmptyDir(none));
                }
            }
        }
    }
}

}  // namespace
