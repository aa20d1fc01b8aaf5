// The stealth layout through the engine and the extraction service, over
// every carrier layout it takes: round trips, the clean answer for wrong
// passwords and damage, the rate cap, and the samples it must never touch.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "cipher/Algorithms.h"
#include "cipher/ModernLock.h"
#include "engine/AdaptiveCarrier.h"
#include "engine/Extraction.h"
#include "engine/StealthCarrier.h"
#include "engine/carrier/PngCarrier.h"
#include "engine/stealth/AdaptiveSeal.h"
#include "engine/stealth/StealthPlan.h"
#include "engine/stealth/StealthSeal.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

namespace {

using TestCarrier = tovi::testing::Carrier;

struct CheapKeys {
    CheapKeys() { modernlock::SetCostForTesting(modernlock::Cost{1, 64}); }
    ~CheapKeys() { modernlock::SetCostForTesting(std::nullopt); }
};

struct Layout {
    const char* name;
    const char* ext;
    TestCarrier (*make)();
};

// Each layout with about 240 000 usable samples or more: room for forty
// files' names under the adaptive layout's rate cap.
const Layout kLayouts[] = {
    {"bmp24 padded", ".bmp", [] { return Bitmap(40, 24, 151, 560, 0, 11); }},
    {"bmp32", ".bmp", [] { return Bitmap(40, 32, 150, 560, 0, 12); }},
    {"bmp8 gray", ".bmp", [] { return GrayBitmap(301, 840, 13); }},
    {"png gray", ".png", [] { return PngCarrierOf(Png(300, 840, PNG_COLOR_TYPE_GRAY, 8, 14), 300, 840, 1); }},
    {"png gray+alpha", ".png",
     [] { return PngCarrierOf(Png(300, 840, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 15), 300, 840, 1); }},
    {"png rgb", ".png", [] { return PngCarrierOf(Png(150, 560, PNG_COLOR_TYPE_RGB, 8, 16), 150, 560, 3); }},
    {"png rgba", ".png", [] { return PngCarrierOf(Png(150, 560, PNG_COLOR_TYPE_RGBA, 8, 17), 150, 560, 3); }},
    {"png gray keyed", ".png",
     [] { return PngCarrierOf(Png(400, 1200, PNG_COLOR_TYPE_GRAY, 8, 18, {.key = 77}), 400, 1200, 1); }},
    {"png rgb keyed", ".png",
     [] { return PngCarrierOf(Png(460, 460, PNG_COLOR_TYPE_RGB, 8, 19, {.key = 254}), 460, 460, 3); }},
    {"wav8", ".wav", [] { return Wave(1, 8, 256000, 20); }},
    {"wav16", ".wav", [] { return Wave(2, 16, 128000, 21); }},
    {"wav24", ".wav", [] { return Wave(1, 24, 256000, 22); }},
};

using Files = std::vector<std::pair<std::string, Bytes>>;

// Hides `files` into the carrier at `in`, writing `out`; the engine's errors.
std::vector<std::string> Hide(const std::string& dir, const std::string& in, int32_t kind, const Files& files,
                              const std::string& out, const std::string& pwd, bool allow = false,
                              int32_t* total = nullptr, int32_t* added = nullptr) {
    Harness h(kind);
    h.eng.ImageFile(in);
    int k = 0;
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(WriteFile(dir + "/" + name, bytes));
        h.eng.AddFile(dir + "/" + name, name, "k" + std::to_string(++k));
    }
    h.eng.EncrypMe(true);
    h.eng.EncryptionAlgorithm(algorithms::kStealth);
    h.eng.Pwd(pwd);
    h.eng.AllowDetectable(allow);
    if (total) *total = h.eng.BytesTotal();
    if (added) *added = h.eng.BytesAdded();
    h.eng.Encodeit();
    if (h.eng.EncodeSucceeded()) {
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
        EXPECT_TRUE(h.eng.SaveSucceeded());
    }
    return h.errors;
}

// Looks into `carrier` with `pwd` and writes what it finds into `dest`.
bool LookAndWrite(const std::string& carrier, int32_t kind, const std::string& pwd, const std::string& dest,
                  Files& got, Found& look) {
    Harness h(kind);
    h.eng.ImageFile(carrier);
    Extraction x(h.eng);
    std::vector<ClsStegano::HiddenEntry> entries;
    look = x.Find(pwd, entries);
    if (look.kind != Found::Kind::kKeyed) return false;
    ExtractOutcome failure;
    std::vector<std::string> notes;
    const std::vector<std::string> names = x.Names(entries, pwd, failure, notes);
    for (size_t i = 0; i < entries.size(); ++i) {
        const ExtractOutcome o = x.Write(entries[i], pwd, dest + "/" + names[i], false);
        EXPECT_TRUE(o.Written()) << o.message;
        got.emplace_back(names[i], ReadFile(dest + "/" + names[i]));
    }
    return true;
}

std::string FreshDir(const std::string& dir, const std::string& name) {
    const std::string d = dir + "/" + name;
    EXPECT_EQ(std::system(("rm -rf '" + d + "' && mkdir -p '" + d + "'").c_str()), 0);
    return d;
}

TEST(StealthCarrier, RoundTripsEveryLayoutFileCountAndSize) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_round");
    for (const Layout& l : kLayouts) {
        const TestCarrier c = l.make();
        const std::string in = dir + "/in" + l.ext, out = dir + "/out" + l.ext;
        ASSERT_TRUE(WriteFile(in, c.bytes));
        for (int count : {1, 5, 40}) {
            // Names: one in another script, the rest plain.
            std::vector<std::string> names;
            for (int i = 0; i < count; ++i)
                names.push_back(i == 0 ? "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C.txt"
                                       : "file" + std::to_string(i) + ".dat");
            // Sizes: empty files, small ones, and filling the cap exactly.
            Files probe;
            for (const auto& n : names) probe.emplace_back(n, Bytes());
            int32_t total = 0, added = 0;
            (void)total;
            for (int size : {0, 1, -1}) {
                SCOPED_TRACE(std::string(l.name) + " files " + std::to_string(count) + " size " + std::to_string(size));
                Files files;
                if (size < 0) {
                    // What the capacity figures leave, shared out; the last takes the rest.
                    Harness h(c.kind);
                    h.eng.ImageFile(in);
                    for (size_t i = 0; i < names.size(); ++i) {
                        ASSERT_TRUE(WriteFile(dir + "/" + names[i], ""));
                        h.eng.AddFile(dir + "/" + names[i], names[i], "k" + std::to_string(i));
                    }
                    h.eng.EncrypMe(true);
                    h.eng.EncryptionAlgorithm(algorithms::kStealth);
                    total = h.eng.BytesTotal();
                    added = h.eng.BytesAdded();
                    const int32_t left = total - added;
                    ASSERT_GT(left, 0);
                    for (int i = 0; i < count; ++i)
                        files.emplace_back(names[size_t(i)],
                                           Noise(size_t(i + 1 < count ? left / count : left - left / count * (count - 1)),
                                                 uint32_t(i)));
                } else {
                    for (int i = 0; i < count; ++i) files.emplace_back(names[size_t(i)], Noise(size_t(size * (i % 7 + 1)), uint32_t(i)));
                }
                const std::vector<std::string> errors = Hide(dir, in, c.kind, files, out, "pass word");
                ASSERT_TRUE(errors.empty()) << errors[0];
                ASSERT_NE(ReadFile(out), c.bytes) << "nothing changed";
                const std::string dest = FreshDir(dir, "x");
                Files got;
                Found look;
                ASSERT_TRUE(LookAndWrite(out, c.kind, "pass word", dest, got, look)) << look.why;
                EXPECT_EQ(got, files);
            }
        }
    }
}

// A carrier of each kind with files hidden, and the same carrier clean.
struct Pair {
    std::string clean, stego;
    int32_t kind;
};

Pair MakePair(const std::string& dir, const Layout& l) {
    const TestCarrier c = l.make();
    Pair p{dir + "/clean" + l.ext, dir + "/stego" + l.ext, c.kind};
    EXPECT_TRUE(WriteFile(p.clean, c.bytes));
    const auto errors = Hide(dir, p.clean, c.kind, {{"a.txt", Noise(500, 1)}, {"b.txt", Noise(20, 2)}}, p.stego, "right");
    EXPECT_TRUE(errors.empty());
    return p;
}

TEST(StealthCarrier, WrongPasswordsAndCleanCarriersGiveTheSameAnswer) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_wrong");
    // Keys at the lowered test cost, so that 200 full looks stay quick.
    const Pair p = MakePair(dir, kLayouts[10]);
    int clean = 0;
    for (int i = 0; i < 200; ++i) {
        Files got;
        Found look;
        const std::string dest = dir + "/none";
        const bool found = LookAndWrite(p.stego, p.kind, "wrong " + std::to_string(i), dest, got, look);
        clean += !found && look.kind == Found::Kind::kNothing && look.why.empty() && got.empty();
    }
    EXPECT_EQ(clean, 200);
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const std::string in = dir + "/clean" + l.ext;
        ASSERT_TRUE(WriteFile(in, l.make().bytes));
        Files got;
        Found look;
        EXPECT_FALSE(LookAndWrite(in, l.make().kind, "right", dir, got, look));
        EXPECT_EQ(look.kind, Found::Kind::kNothing);
    }
}

// Flipping the low bit of a sample that carries bits makes the carrier
// read as clean; the sample's low byte is where its low bit is.
TEST(StealthCarrier, AFlippedLowBitInAnyUsedSampleIsRefused) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_flip");
    const struct Case {
        Layout layout;
        uint64_t bytesPerSample;
    } cases[] = {{kLayouts[0], 1}, {kLayouts[10], 2}, {kLayouts[11], 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.layout.name);
        const TestCarrier c = k.layout.make();
        const std::string in = dir + "/in" + k.layout.ext, out = dir + "/out" + k.layout.ext;
        ASSERT_TRUE(WriteFile(in, c.bytes));
        StealthHide hide;
        ASSERT_TRUE(hide.Begin(in, c.kind, {{"f.bin", {1, 2, 3, 4, 5}}}, "pw", false).ok);
        EXPECT_EQ(hide.KeysHeld(), 0u) << "the master key outlived the sealing";
        hide.RecordUsed(true);
        ASSERT_TRUE(hide.Embed().ok);
        ASSERT_TRUE(hide.Write(out, true).ok);
        const Bytes good = ReadFile(out);
        const std::vector<uint64_t> used = hide.Used();
        ASSERT_GT(used.size(), 4335u);
        std::string why;
        ASSERT_TRUE(StealthLook(out, c.kind, "pw", why).has_value());
        // The preamble's first and last, the body's first, and a spread of the rest up to the last.
        std::vector<size_t> picks = {0, 4334, 4335, used.size() - 1};
        for (size_t i = 4336; i < used.size(); i += used.size() / 25) picks.push_back(i);
        for (size_t i : picks) {
            Bytes bad = good;
            bad[c.dataOffset + size_t(used[i] * k.bytesPerSample)] ^= 1;
            ASSERT_TRUE(WriteFile(out, bad));
            Files got;
            const std::string dest = FreshDir(dir, "x");
            Found look;
            EXPECT_FALSE(LookAndWrite(out, c.kind, "pw", dest, got, look)) << "sample " << i;
            EXPECT_EQ(look.kind, Found::Kind::kNothing);
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST(StealthCarrier, AlphaAndTheColourKeysNeighbourhoodAreNeverTouched) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_alpha");
    for (const Layout& l : {kLayouts[4], kLayouts[6], kLayouts[7], kLayouts[8]}) {
        SCOPED_TRACE(l.name);
        const TestCarrier c = l.make();
        const std::string in = dir + "/in.png", out = dir + "/out.png";
        ASSERT_TRUE(WriteFile(in, c.bytes));
        // Well above the cap, near the most the layout takes at any rate, so
        // that many usable samples change.
        Harness probe(c.kind);
        probe.eng.ImageFile(in);
        probe.eng.EncrypMe(true);
        probe.eng.EncryptionAlgorithm(algorithms::kStealth);
        probe.eng.AllowDetectable(true);
        int64_t most = 0;
        ASSERT_TRUE(probe.eng.LargestFile(most)) << ::testing::PrintToString(probe.errors);
        const auto errors = Hide(dir, in, c.kind, {{"big", Noise(size_t(most) * 9 / 10, 5)}}, out, "pw", true);
        ASSERT_TRUE(errors.empty()) << errors[0];
        const RawPng a = DecodeRawPng(c.bytes), b = DecodeRawPng(ReadFile(out));
        ASSERT_TRUE(a.ok && b.ok);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        const size_t ch = size_t(a.channels), colours = a.keyed ? ch : ch - 1;
        size_t changed = 0, keyPixels = 0;
        for (size_t px = 0; px < a.samples.size() / ch; ++px) {
            bool nearKey = a.keyed;
            for (size_t s = 0; s < colours && nearKey; ++s) {
                const int k = a.colorType == PNG_COLOR_TYPE_GRAY ? a.key.gray : s == 0 ? a.key.red : s == 1 ? a.key.green : a.key.blue;
                nearKey = std::abs(uint8_t(a.samples[px * ch + s]) - k) <= 2;
            }
            keyPixels += nearKey;
            for (size_t s = 0; s < ch; ++s) {
                const bool differs = a.samples[px * ch + s] != b.samples[px * ch + s];
                changed += differs;
                if (s >= colours) {
                    EXPECT_FALSE(differs) << "alpha of pixel " << px;
                }
                if (nearKey) {
                    EXPECT_FALSE(differs) << "pixel " << px << " near the key";
                }
            }
        }
        EXPECT_GT(changed, a.samples.size() / 20);
        if (a.keyed) {
            EXPECT_GT(keyPixels, a.samples.size() / ch / 5);
        }
        Files got;
        Found look;
        EXPECT_TRUE(LookAndWrite(out, c.kind, "pw", FreshDir(dir, "x"), got, look)) << look.why;
    }
}

// The colour-key rule gives the same usable samples before and after any
// change it allows: every key, every gray value, and RGB pixels around keys.
TEST(StealthCarrier, ColourKeyUsesHoldUnderEveryAllowedChange) {
    auto usableAfter = [](const PngCarrier::RowSamples& s, std::vector<uint8_t> px, size_t c, int step) {
        px[c] = uint8_t(int(px[c]) + step);
        std::vector<uint8_t> uses(px.size());
        s.Uses(px.data(), uses.data());
        return uses;
    };
    auto check = [&](const PngCarrier::RowSamples& s, const std::vector<uint8_t>& px) {
        std::vector<uint8_t> uses(px.size());
        s.Uses(px.data(), uses.data());
        for (size_t c = 0; c < px.size(); ++c) {
            if (uses[c] == kUnusable) continue;
            for (int step : {+1, -1}) {
                if ((step > 0 && uses[c] == kDownOnly) || (step < 0 && uses[c] == kUpOnly)) continue;
                if ((step > 0 && px[c] == 255) || (step < 0 && px[c] == 0)) continue;
                const std::vector<uint8_t> after = usableAfter(s, px, c, step);
                for (size_t j = 0; j < px.size(); ++j)
                    ASSERT_EQ(after[j] != kUnusable, uses[j] != kUnusable)
                        << "key " << s.key[0] << " sample " << c << " value " << int(px[c]) << " step " << step;
            }
        }
    };
    PngCarrier::RowSamples gray;
    gray.width = 1;
    gray.channels = gray.colours = 1;
    gray.keyed = true;
    int usable = 0;
    for (int k = 0; k < 256; ++k) {
        gray.key[0] = uint16_t(k);
        for (int v = 0; v < 256; ++v) {
            check(gray, {uint8_t(v)});
            std::vector<uint8_t> u(1);
            const uint8_t px = uint8_t(v);
            gray.Uses(&px, u.data());
            usable += u[0] != kUnusable;
        }
    }
    EXPECT_GT(usable, 256 * 240);
    PngCarrier::RowSamples rgb = gray;
    rgb.channels = rgb.colours = 3;
    std::mt19937 gen(3);
    for (int k : {0, 1, 2, 3, 4, 128, 251, 252, 253, 254, 255}) {
        rgb.key[0] = rgb.key[1] = rgb.key[2] = uint16_t(k);
        for (int i = 0; i < 20000; ++i) {
            std::vector<uint8_t> px(3);
            for (auto& v : px) v = uint8_t(std::clamp(k + int(gen() % 11) - 5, 0, 255));
            check(rgb, px);
        }
    }
}

TEST(StealthCarrier, AboveTheCapIsRefusedUnlessAllowed) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_cap");
    const TestCarrier c = kLayouts[0].make();
    const std::string in = dir + "/in.bmp", out = dir + "/out.bmp";
    ASSERT_TRUE(WriteFile(in, c.bytes));
    int32_t total = 0, added = 0;
    Hide(dir, in, c.kind, {{"f", ""}}, out, "pw", false, &total, &added);
    const int32_t left = total - added;
    // Exactly what Remaining shows fits; one byte more does not.
    EXPECT_TRUE(Hide(dir, in, c.kind, {{"f", Noise(size_t(left), 1)}}, out, "pw").empty());
    ::unlink(out.c_str());
    const auto refused = Hide(dir, in, c.kind, {{"f", Noise(size_t(left) + 1, 1)}}, out, "pw");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("bits per usable sample"), std::string::npos) << refused[0];
    EXPECT_NE(refused[0].find("detectors can tell"), std::string::npos) << refused[0];
    EXPECT_FALSE(Exists(out));
    EXPECT_TRUE(Hide(dir, in, c.kind, {{"f", Noise(size_t(left) * 2, 1)}}, out, "pw", true).empty());
    Files got;
    Found look;
    ASSERT_TRUE(LookAndWrite(out, c.kind, "pw", FreshDir(dir, "x"), got, look)) << look.why;
    EXPECT_EQ(got, (Files{{"f", Noise(size_t(left) * 2, 1)}}));
}

// The rate a refusal names, parsed from "The files would take R bits ...".
double RefusedRate(const std::string& text) {
    const std::string lead = "would take ";
    const size_t at = text.find(lead);
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + lead.size(), nullptr);
}

// What one more file costs, as the hide wizard shows it, is what AddFile
// then charges with the chosen layout: the body and its 17-byte record in the
// visible block; the body, a name length, a size and the name in the stealth
// layout's sealed stream.
TEST(StealthCarrier, BytesForIsWhatAddFileCharges) {
    const std::string dir = Scratch("stealth_bytes_for");
    const TestCarrier c = kLayouts[10].make();
    ASSERT_TRUE(WriteFile(dir + "/in", c.bytes));
    ASSERT_TRUE(WriteFile(dir + "/notes.txt", Noise(500, 3)));
    for (const bool stealthChosen : {false, true}) {
        SCOPED_TRACE(stealthChosen ? "stealth" : "visible block");
        Harness h(c.kind);
        h.eng.ImageFile(dir + "/in");
        h.eng.EncryptionAlgorithm(algorithms::kStealth);
        h.eng.EncrypMe(stealthChosen);
        EXPECT_EQ(h.eng.VisibleBlockChosen(), !stealthChosen);
        const int64_t cost = h.eng.BytesFor(500, "notes.txt");
        EXPECT_EQ(cost, stealthChosen ? 500 + 2 + 8 + 9 : 500 + 17);
        const int64_t before = h.eng.BytesAdded();
        ASSERT_TRUE(h.eng.AddFile(dir + "/notes.txt", "notes", "k1")) << ::testing::PrintToString(h.errors);
        EXPECT_EQ(h.eng.BytesAdded() - before, cost);
    }
}

// One figure of what still fits with the stealth layout chosen: LargestFile,
// what AddFile takes and what the hide takes agree, under the rate cap; a
// refusal names the rate of the size class the payload would be filled to,
// which is what the carrier would carry and lies above the cap.
TEST(StealthCarrier, AddFileLargestFileAndTheHideFollowOneCap) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_charge");
    const struct Case {
        const char* name;
        TestCarrier carrier;
    } cases[] = {{"bmp24 padded", kLayouts[0].make()}, {"wav16", kLayouts[10].make()}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string in = dir + "/in", out = dir + "/out";
        ASSERT_TRUE(WriteFile(in, k.carrier.bytes));
        auto chosen = [&](Harness& h, bool allow) {
            h.eng.ImageFile(in);
            h.eng.EncrypMe(true);
            h.eng.EncryptionAlgorithm(algorithms::kStealth);
            h.eng.Pwd("pw");
            h.eng.AllowDetectable(allow);
        };
        Harness probe(k.carrier.kind);
        chosen(probe, false);
        int64_t largest = 0;
        ASSERT_TRUE(probe.eng.LargestFile(largest)) << ::testing::PrintToString(probe.errors);
        // A file's size and its name's bytes add up to the figure.
        EXPECT_EQ(largest, int64_t(probe.eng.BytesTotal()) - int64_t(stealth::kPerFileBytes));
        ASSERT_GT(largest, 1);

        // Exactly the figure is added and hidden; one byte more is refused by
        // AddFile already, naming the rate refused, unless allowed.
        ASSERT_TRUE(WriteFile(dir + "/f", Noise(size_t(largest) - 1, 5)));
        Harness fits(k.carrier.kind);
        chosen(fits, false);
        ASSERT_TRUE(fits.eng.AddFile(dir + "/f", "f", "k1")) << ::testing::PrintToString(fits.errors);
        int64_t more = -1;
        EXPECT_FALSE(fits.eng.LargestFile(more)) << "the first file filled the room, " << more;
        fits.errors.clear();
        fits.eng.Encodeit();
        EXPECT_TRUE(fits.eng.EncodeSucceeded()) << ::testing::PrintToString(fits.errors);

        ASSERT_TRUE(WriteFile(dir + "/f", Noise(size_t(largest), 5)));
        // The rate of the class one more byte takes, over the carrier's dry samples.
        stealth::adaptive::Count count;
        ASSERT_TRUE(AdaptiveCount(in, k.carrier.kind, count).ok);
        const std::optional<uint64_t> plain =
            stealth::PlainBytesFor({{"f", std::vector<uint8_t>(size_t(largest))}});
        ASSERT_TRUE(plain.has_value());
        const std::optional<int> cls = stealth::adaptive::ClassFor(*plain);
        ASSERT_TRUE(cls.has_value());
        const double rate = 8.0 * double(stealth::adaptive::SealedBytes(*cls)) / double(count.dry);
        EXPECT_GT(rate, AdaptiveCapRate());
        Harness above(k.carrier.kind);
        chosen(above, false);
        EXPECT_FALSE(above.eng.AddFile(dir + "/f", "f", "k1"));
        ASSERT_EQ(above.errors.size(), 1u);
        EXPECT_NEAR(RefusedRate(above.errors[0]), rate, 0.0005) << above.errors[0];
        EXPECT_FALSE(above.eng.AddRefusedForRoom());   // the rate refused it, not the room
        EXPECT_EQ(above.eng.FilesAdded(), 0);
        Harness allowed(k.carrier.kind);
        chosen(allowed, true);
        EXPECT_TRUE(allowed.eng.AddFile(dir + "/f", "f", "k1")) << ::testing::PrintToString(allowed.errors);

        // Files attached before the choice meet the cap at the hide, with the
        // same rate named.
        Harness late(k.carrier.kind);
        late.eng.ImageFile(in);
        ASSERT_TRUE(late.eng.AddFile(dir + "/f", "f", "k1"));
        chosen(late, false);
        late.eng.Encodeit();
        EXPECT_FALSE(late.eng.EncodeSucceeded());
        ASSERT_EQ(late.errors.size(), 1u);
        EXPECT_NEAR(RefusedRate(late.errors[0]), rate, 0.0005) << late.errors[0];
        EXPECT_EQ(late.errors[0], above.errors[0]);
    }
}

// A sound larger than the pieces it is read in, hidden in while it is
// written: blocks that straddle two pieces are held back and changed before
// they go out, what follows the samples is copied, and only the carrying
// samples move, by one. A dense payload (runs of consecutive picks) and a
// sparse one (single picks far apart), at 16 and 24 bits.
TEST(StealthCarrier, AOnePassHideAcrossManyPiecesChangesOnlyCarryingSamples) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_pieces");
    const Bytes after = "LIST" + Bytes("\x06\0\0\0", 4) + "tail!!";
    const struct Case {
        const char* name;
        TestCarrier carrier;
        uint32_t width;
    } cases[] = {{"wav16 stereo", Wave(2, 16, 2600000, 51, {}, after), 2},
                 {"wav24 mono", Wave(1, 24, 3500000, 52, {}, after), 3}};
    for (const Case& k : cases) {
        const std::string in = dir + "/in.wav", out = dir + "/out.wav";
        ASSERT_TRUE(WriteFile(in, k.carrier.bytes));
        uint64_t usable = 0;
        ASSERT_TRUE(StealthUsable(in, k.carrier.kind, usable).ok);
        for (const uint64_t size : {*stealth::CapacityAtCap(usable, 5), uint64_t(1000)}) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(size) + " bytes");
            const Bytes body = Noise(size_t(size), 53);
            const std::vector<stealth::HiddenFile> files{{"f.bin", std::vector<uint8_t>(body.begin(), body.end())}};
            StealthHide hide;
            ASSERT_TRUE(hide.Begin(in, k.carrier.kind, files, "pw", false).ok);
            hide.RecordUsed(true);
            ASSERT_TRUE(hide.Embed().ok);
            ASSERT_TRUE(hide.Write(out, true).ok);
            const Bytes got = ReadFile(out);
            // The same hide written again, to another name, is the same carrier.
            ASSERT_TRUE(hide.Write(out + "2", true).ok);
            EXPECT_TRUE(ReadFile(out + "2") == got);
            ASSERT_EQ(got.size(), k.carrier.bytes.size());
            const size_t begin = k.carrier.dataOffset, end = got.size() - after.size();
            EXPECT_EQ(got.substr(0, begin), k.carrier.bytes.substr(0, begin));
            EXPECT_EQ(got.substr(end), after);
            std::vector<uint64_t> used = hide.Used();
            std::sort(used.begin(), used.end());
            size_t moved = 0, strays = 0, farther = 0;
            for (size_t at = begin; at < end; at += k.width) {
                auto sample = [&](const Bytes& b) {
                    uint32_t x = 0;
                    for (uint32_t i = 0; i < k.width; ++i) x |= uint32_t(uint8_t(b[at + i])) << (8 * i);
                    return int32_t(x << (32 - 8 * k.width)) >> (32 - 8 * k.width);
                };
                const int32_t was = sample(k.carrier.bytes), now = sample(got);
                if (was == now) continue;
                ++moved;
                strays += !std::binary_search(used.begin(), used.end(), uint64_t((at - begin) / k.width));
                farther += std::abs(now - was) != 1;
            }
            EXPECT_GT(moved, 0u);
            EXPECT_EQ(strays, 0u);
            EXPECT_EQ(farther, 0u);
            std::string why;
            EXPECT_EQ(StealthLook(out, k.carrier.kind, "pw", why), files) << why;
        }
    }
}

TEST(StealthCarrier, LayoutsItCannotUseAreRefusedPlainly) {
    CheapKeys cheap;
    const std::string dir = Scratch("stealth_refuse");
    const struct Case {
        const char* name;
        TestCarrier carrier;
        const char* says;
    } cases[] = {
        {"bmp8 colour palette", Bitmap(40, 8, 200, 200, 1024, 3), "palette"},
        {"png 16-bit", PngCarrierOf(Png(200, 200, PNG_COLOR_TYPE_RGB, 16, 4), 200, 200, 3), "16-bit"},
        {"wav 32-bit", Wave(1, 32, 50000, 5), "stealth layout needs"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string in = dir + "/in", out = dir + "/out";
        ASSERT_TRUE(WriteFile(in, k.carrier.bytes));
        const auto errors = Hide(dir, in, k.carrier.kind, {{"f", "abc"}}, out, "pw");
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find(k.says), std::string::npos) << errors[0];
        EXPECT_FALSE(Exists(out));
    }
}

}  // namespace

namespace {

// Without a password the stealth choice makes an ordinary visible block,
// whose header never names the stealth index.
TEST(StealthCarrier, WithoutAPasswordTheChoiceMakesAVisibleBlockNamingAnotherRow) {
    const std::string dir = Scratch("stealth_plain");
    const std::string in = dir + "/in.bmp", out = dir + "/out.bmp";
    ASSERT_TRUE(WriteFile(in, Bitmap24(200000, 3).bytes));
    ASSERT_TRUE(WriteFile(dir + "/a.txt", "plain words"));
    {
        Harness h(kCarrierBitmap);
        h.eng.ImageFile(in);
        h.eng.AddFile(dir + "/a.txt", "a.txt", "k1");
        h.eng.EncrypMe(false);
        h.eng.EncryptionAlgorithm(algorithms::kStealth);
        h.eng.Encodeit();
        h.eng.OutputImageFile(out);
        h.eng.Save2File();
        ASSERT_TRUE(h.eng.SaveSucceeded()) << (h.errors.empty() ? "" : h.errors[0]);
    }
    Harness h(kCarrierBitmap);
    h.eng.ImageFile(out);
    std::vector<ClsStegano::HiddenEntry> entries;
    ASSERT_TRUE(h.eng.ListHidden(entries)) << (h.errors.empty() ? "" : h.errors[0]);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "a.txt");
    EXPECT_FALSE(h.eng.areLock());
    EXPECT_EQ(h.eng.EncryptionAlgorithm(), algorithms::kModernLock);
}

}  // namespace
