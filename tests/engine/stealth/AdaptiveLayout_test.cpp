// The adaptive stealth layout over real photographs and a real recording:
// round trips, the answer for a wrong password, flat content left alone,
// salts, sealing and the samples' use flags.
#include "engine/stealth/AdaptiveLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/Photos.h"

namespace ad = tovi::stealth::adaptive;
namespace st = tovi::stealth;
namespace ml = tovi::passwordkey;
namespace tt = tovi::testing;

namespace {

// Owns the samples, and each View holds raw pointers into these vectors. The Carrier must
// therefore outlive its views, and its vectors must not be resized while one is in use. Flags and
// samples share one index.
struct Carrier {
    std::vector<int32_t> v;
    std::vector<uint8_t> use;   // empty: all usable
    st::Shape shape;
    // The defaults suit 8-bit samples; Recording replaces them with the signed 16-bit range.
    int32_t lo = 0, hi = 255;
    ad::Samples View() const { return {v.data(), use.empty() ? nullptr : use.data(), shape, lo, hi}; }
    // Reads another buffer, such as the result of a hide, under this carrier's flags, shape and
    // range. The buffer must have as many samples as `v`, because the shape and the flags are
    // indexed against it.
    ad::Samples View(const std::vector<int32_t>& other) const {
        return {other.data(), use.empty() ? nullptr : use.data(), shape, lo, hi};
    }
};

class AdaptiveLayout : public ::testing::Test {
protected:
    // Runs once before the suite's first test, not before each one, so the tests share this cost
    // until the teardown passes nullopt.
    static void SetUpTestSuite() { ml::SetCostForTesting(ml::Cost{1, 64}); }
    static void TearDownTestSuite() { ml::SetCostForTesting(std::nullopt); }
};

// A crop of a photograph as a bitmap holds it: rows of `stride` bytes, the
// padding flagged unusable.
Carrier PhotoCarrier(const tt::Rgb& p) {
    Carrier c;
    // Rounds the row up to a multiple of four bytes: 5 pixels take 15 bytes and get a stride of
    // 16, while 4 pixels take 12 and need no padding. Widening first keeps the product in 64 bits.
    const uint64_t stride = (uint64_t(p.width) * 3 + 3) / 4 * 4;
    c.shape = {st::Shape::Kind::kPicture, p.width, p.height, 3, stride};
    c.v.assign(stride * p.height, 0);
    // Every sample starts out unusable and the loop then flags the pixels alone, so padding stays
    // at zero in both vectors without a pass of its own.
    c.use.assign(c.v.size(), 0);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint64_t x = 0; x < uint64_t(p.width) * 3; ++x) {
            // The source rows are packed without padding, so the two sides need different row
            // offsets.
            c.v[y * stride + x] = p.px[y * uint64_t(p.width) * 3 + x];
            c.use[y * stride + x] = 1;
        }
    return c;
}

Carrier GrayCarrier(const tt::Rgb& p) {
    const tt::Samples g = tt::GraySamples(p);
    Carrier c;
    // The stride equals the width, so there is no padding to flag and `use` can stay empty.
    c.shape = {st::Shape::Kind::kPicture, g.width, g.height, 1, g.width};
    c.v.assign(g.px.begin(), g.px.end());
    return c;
}

const std::vector<tt::Rgb>& Crops() {
    // Built on the first call and shared by the tests after that, so a test that wants to alter a
    // crop has to copy it first.
    static const std::vector<tt::Rgb> crops = [] {
        std::vector<std::string> photos = tt::PhotoPaths();
        // Only ever shortens the list: an unconditional resize would append empty paths when fewer
        // than three photographs are found.
        if (photos.size() > 3) photos.resize(3);
        return tt::PhotoCrops(photos, 2, 160, 29);
    }();
    return crops;
}

// A spoken recording at 16 bits, as alsa-utils ships it (the test group of
// scripts/install-deps installs it); empty when it is missing.
std::string RecordingPath() {
    const std::string path = "/usr/share/sounds/alsa/Front_Center.wav";
    return std::filesystem::exists(path) ? path : std::string();
}

// The recording's samples, after `silence` frames of digital silence.
Carrier Recording(uint32_t silence) {
    Carrier c;
    const std::string path = RecordingPath();
    // A missing file gives a carrier without samples, which the callers must check for before they
    // use it.
    if (path.empty()) return c;
    const tt::Bytes b = tt::ReadFile(path);
    // The chunks of a WAV file begin after the 12-byte RIFF header.
    size_t at = 12;
    uint16_t channels = 0;
    while (at + 8 <= b.size()) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = tt::Get32(b, at + 4);
        // The chunk's body starts 8 bytes in, and the channel count is the little-endian 16-bit
        // field 2 bytes into that body. The format chunk has to come before the data, since the
        // silence below is sized by the channels.
        if (id == "fmt ") channels = uint16_t(uint8_t(b[at + 10]) | uint8_t(b[at + 11]) << 8);
        if (id == "data") {
            // Silence is counted in frames, so each one contributes a zero for every channel: 100
            // frames of stereo become 200 samples.
            c.v.assign(size_t(silence) * channels, 0);
            // Stops at the end of the chunk or of the file, whichever comes first, so a size field
            // that is too large does not read past the buffer. An odd last byte is dropped.
            for (size_t i = at + 8; i + 1 < at + 8 + size && i + 1 < b.size(); i += 2)
                c.v.push_back(int16_t(uint16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8)));
            break;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // For sound the width is the number of frames, not of samples. The lower bound of 1 avoids a
    // division by zero when no format chunk was found.
    c.shape = {st::Shape::Kind::kSound, uint32_t(c.v.size() / std::max<uint16_t>(channels, 1)), 1, channels, 0};
    c.lo = -32768;
    c.hi = 32767;
    return c;
}

// `count` files sharing `plain` bytes of payload (file list included).
std::vector<st::HiddenFile> Files(size_t count, uint64_t plain, uint32_t seed) {
    std::vector<st::HiddenFile> files(count);
    for (size_t i = 0; i < count; ++i) files[i].name = "f" + std::to_string(i) + (i % 3 == 0 ? ".txt" : "");
    // Measured while the bodies are still empty but the names are set, so it is the cost of the
    // file list alone.
    const uint64_t overhead = *st::PlainBytesFor(files);
    // A request below the overhead gives empty bodies, so the real payload is then larger than
    // `plain`. Callers pass 0 on purpose to get the smallest payload for a count.
    const uint64_t body = plain > overhead ? plain - overhead : 0;
    std::mt19937 rng(seed);
    for (size_t i = 0; i < count; ++i) {
        // The first files take the remainder: 11 bytes over 3 files are split 4, 4 and 3, which
        // adds up exactly to the body.
        const uint64_t share = body / count + (i < body % count ? 1 : 0);
        files[i].body.resize(share);
        for (auto& x : files[i].body) x = uint8_t(rng());
    }
    return files;
}

// The largest payload within the default cap for the carrier.
uint64_t AtCap(const Carrier& c) { return ad::PlainCapacity(ad::CountSamples(c.View()), false).value_or(0); }

// The ASSERT macros return from this helper only, so after a failure the caller goes on to its
// next case unless it checks for it.
void ExpectRoundTrip(const Carrier& c, size_t count, uint64_t plain, bool above, const std::string& what) {
    const std::vector<st::HiddenFile> files = Files(count, plain, uint32_t(plain + count));
    // The hide works on a copy, because the untouched cover is needed both as its input view and
    // for the comparison below.
    std::vector<int32_t> stego = c.v;
    const ad::HideReport r = ad::Hide(stego, c.View(), files, "pass word", above);
    ASSERT_EQ(r.failure, ad::Failure::kNone) << what;
    uint64_t changed = 0;
    for (size_t i = 0; i < stego.size(); ++i) {
        // A change may move a sample by one step at most, in either direction.
        ASSERT_LE(std::abs(stego[i] - c.v[i]), 1) << what;
        changed += stego[i] != c.v[i];
        if (!c.use.empty() && !c.use[i]) ASSERT_EQ(stego[i], c.v[i]) << what << " unusable sample " << i;
    }
    EXPECT_EQ(changed, r.changes);
    ml::KeyCache keys;
    const auto got = ad::Look(c.View(stego), "pass word", keys);
    ASSERT_TRUE(got.has_value()) << what;
    EXPECT_EQ(*got, files) << what;
}

TEST_F(AdaptiveLayout, RoundTripsOnPhotographsAndARecording) {
    ASSERT_GE(Crops().size(), 2u) << "the photographs are missing";
    std::vector<std::pair<std::string, Carrier>> carriers{{"rgb crop", PhotoCarrier(Crops()[0])},
                                                          {"gray crop", GrayCarrier(Crops()[1])}};
    const Carrier sound = Recording(0);
    ASSERT_FALSE(sound.v.empty()) << "the alsa-utils recording is missing";
    carriers.push_back({"recording", sound});
    for (const auto& [name, c] : carriers) {
        const ad::Count n = ad::CountSamples(c.View());
        for (const bool above : {false, true}) {
            const std::optional<uint64_t> cap = ad::PlainCapacity(n, above);
            ASSERT_TRUE(cap.has_value()) << name;
            for (const size_t count : {size_t(1), size_t(5), size_t(40)}) {
                // With empty bodies this is the file list alone. Many files can exceed a small
                // carrier's capacity by that list, and such a count is skipped.
                const uint64_t least = *st::PlainBytesFor(Files(count, 0, 0));
                if (least > *cap) continue;
                // The two ends of the range catch errors of one byte in the capacity, and the
                // midpoint covers an ordinary fill.
                for (const uint64_t plain : {least, (least + *cap) / 2, *cap})
                    ExpectRoundTrip(c, count, plain, above,
                                    name + ", " + std::to_string(count) + " files, " + std::to_string(plain) + " bytes" +
                                        (above ? ", above the cap" : ""));
            }
        }
    }
    EXPECT_EQ(carriers.size(), 3u) << "no recording found: the sound was not tried";
}

TEST_F(AdaptiveLayout, WrongPasswordAndCleanCarrierGiveTheSameAnswer) {
    const Carrier c = PhotoCarrier(Crops().at(0));
    std::vector<int32_t> stego = c.v;
    ASSERT_EQ(ad::Hide(stego, c.View(), Files(2, AtCap(c), 1), "right", false).failure, ad::Failure::kNone);
    // One cache serves every look below, so keys kept for one password or carrier must not change
    // the answer for another.
    ml::KeyCache keys;
    EXPECT_FALSE(ad::Look(c.View(stego), "wrong", keys).has_value());
    EXPECT_FALSE(ad::Look(c.View(stego), "", keys).has_value());
    EXPECT_FALSE(ad::Look(c.View(), "right", keys).has_value());
    EXPECT_FALSE(ad::Look(c.View(), "wrong", keys).has_value());
    // Shows that the payload was there all along, so the refusals above come from the password or
    // the cover and not from a failed hide.
    EXPECT_TRUE(ad::Look(c.View(stego), "right", keys).has_value());
}

// Every sample of the cover that lies in a constant run of 16 or more along
// a row (per channel) or along time keeps its value.
void ExpectFlatRunsUntouched(const Carrier& c, const std::vector<int32_t>& stego, uint64_t& runSamples) {
    // Starts at zero and receives only the run rule, so an infinite mark means a flat run and not
    // a range end or an unusable sample.
    std::vector<float> mark(c.v.size(), 0.0f);
    const st::Shape& s = c.shape;
    if (s.kind == st::Shape::Kind::kSound) {
        // Channels are interleaved, so each one is followed from its own first sample in steps of
        // the channel count.
        for (uint32_t ch = 0; ch < s.channels; ++ch) st::WetFlatRuns(c.v.data(), ch, s.channels, s.width, mark.data());
    } else {
        // Each row is scanned by itself for `width` pixels, so runs do not join across rows and
        // padding is not visited.
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t ch = 0; ch < s.channels; ++ch)
                st::WetFlatRuns(c.v.data(), y * s.stride + ch, s.channels, s.width, mark.data());
    }
    runSamples = 0;
    for (size_t i = 0; i < c.v.size(); ++i)
        if (std::isinf(mark[i])) {
            ++runSamples;
            ASSERT_EQ(stego[i], c.v[i]) << "sample " << i << " of a flat run changed";
        }
}

TEST_F(AdaptiveLayout, FlatContentGetsNoChanges) {
    std::vector<std::pair<std::string, Carrier>> carriers;
    // A letterboxed photograph: bars of dark gray 16 (not a range end) above and below.
    {
        tt::Rgb p = Crops().at(0);
        for (uint32_t y = 0; y < p.height; ++y)
            if (y < 30 || y >= p.height - 30)
                for (uint32_t x = 0; x < p.width * 3; ++x) p.px[y * p.width * 3 + x] = 16;
        carriers.push_back({"letterboxed", PhotoCarrier(p)});
    }
    // A screenshot: flat panels of several colours, a photograph in a window.
    {
        const tt::Rgb& photo = Crops().at(1);
        tt::Rgb p{photo.width, photo.height, std::vector<uint8_t>(photo.px.size())};
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const size_t i = (size_t(y) * p.width + x) * 3 + ch;
                    const bool window = x >= 40 && x < 120 && y >= 40 && y < 130;
                    // Each panel is constant per channel, for example 60, 90 and 120 in the top
                    // bar, and none of the values is 0 or 255, so the range-end rule cannot be
                    // what protects them.
                    p.px[i] = window ? photo.px[i] : uint8_t(y < 20 ? 60 + 30 * ch : x < 40 ? 200 : 235 - 5 * ch);
                }
        carriers.push_back({"screenshot", PhotoCarrier(p)});
    }
    const Carrier sound = Recording(11025);
    ASSERT_FALSE(sound.v.empty()) << "the alsa-utils recording is missing";
    carriers.push_back({"silence-led recording", sound});
    for (const auto& [name, c] : carriers) {
        const ad::Count n = ad::CountSamples(c.View());
        const std::optional<uint64_t> cap = ad::PlainCapacity(n, false);
        ASSERT_TRUE(cap.has_value()) << name;
        // Fills the carrier to the default cap, where the pressure to spill into flat areas is
        // greatest.
        const std::vector<st::HiddenFile> files = Files(1, *cap, 9);
        std::vector<int32_t> stego = c.v;
        const ad::HideReport r = ad::Hide(stego, c.View(), files, "flat", false);
        ASSERT_EQ(r.failure, ad::Failure::kNone) << name;
        // Without any change the check on flat runs would pass for nothing.
        EXPECT_GT(r.changes, 0u);
        uint64_t runSamples = 0;
        ExpectFlatRunsUntouched(c, stego, runSamples);
        EXPECT_GT(runSamples, n.candidates / 5) << name << ": the fixture has too little flat content";
        ml::KeyCache keys;
        EXPECT_EQ(ad::Look(c.View(stego), "flat", keys), files) << name;
    }
    EXPECT_EQ(carriers.size(), 3u) << "no recording found: the silence-led sound was not tried";
}

TEST_F(AdaptiveLayout, SaltsDifferBetweenCarriersAndSurviveTheHide) {
    std::vector<std::array<uint8_t, 16>> salts;
    for (const tt::Rgb& crop : Crops()) {
        const Carrier c = PhotoCarrier(crop);
        std::vector<int32_t> stego = c.v;
        ASSERT_EQ(ad::Hide(stego, c.View(), Files(1, 1000, 2), "salt", true).failure, ad::Failure::kNone);
        // Look receives only the changed samples, so the salt computed from them has to match the
        // one computed from the cover.
        EXPECT_EQ(ad::SaltOf(c.View(stego)), ad::SaltOf(c.View()));
        // Compares with every earlier crop, so four crops are checked as six pairs.
        for (const auto& other : salts) EXPECT_NE(other, ad::SaltOf(c.View()));
        salts.push_back(ad::SaltOf(c.View()));
    }
    EXPECT_GE(salts.size(), 4u);
}

// Any flipped low bit of a candidate sample (carrying or not) changes some
// syndrome bit, and the seal refuses the whole payload.
TEST_F(AdaptiveLayout, FlippedBitsAreRefused) {
    const Carrier c = GrayCarrier(Crops().at(2));
    std::vector<int32_t> stego = c.v;
    const ad::HideReport r = ad::Hide(stego, c.View(), Files(3, AtCap(c), 4), "seal", false);
    ASSERT_EQ(r.failure, ad::Failure::kNone);
    std::vector<size_t> changed;
    for (size_t i = 0; i < stego.size(); ++i)
        if (stego[i] != c.v[i]) changed.push_back(i);
    std::mt19937 rng(8);
    // Takes up to six samples the hide changed; the random ones added next may repeat or fall on
    // samples it left alone.
    std::vector<size_t> targets(changed.begin(), changed.begin() + std::min<size_t>(changed.size(), 6));
    for (int k = 0; k < 6; ++k) targets.push_back(rng() % stego.size());
    ml::KeyCache keys;
    for (const size_t i : targets) {
        std::vector<int32_t> damaged = stego;
        // Flips the lowest bit alone, 100 to 101 or 101 to 100, so the value stays within 0 to
        // 255. Each round damages a fresh copy, so errors do not add up.
        damaged[i] ^= 1;
        EXPECT_FALSE(ad::Look(c.View(damaged), "seal", keys).has_value()) << "sample " << i;
    }
    EXPECT_TRUE(ad::Look(c.View(stego), "seal", keys).has_value());
}

// Two hides of the same files into the same carrier with the same password
// seal under fresh stream headers: the carriers differ.
TEST_F(AdaptiveLayout, HidingTwiceNeverRepeatsTheStream) {
    const Carrier c = GrayCarrier(Crops().at(0));
    const auto files = Files(1, AtCap(c), 5);
    std::vector<int32_t> a = c.v, b = c.v;
    ASSERT_EQ(ad::Hide(a, c.View(), files, "twice", false).failure, ad::Failure::kNone);
    ASSERT_EQ(ad::Hide(b, c.View(), files, "twice", false).failure, ad::Failure::kNone);
    size_t lowBitsDiffer = 0;
    // Both hides start from the same cover, so any difference in low bits comes from the hides
    // themselves.
    for (size_t i = 0; i < a.size(); ++i) lowBitsDiffer += (a[i] & 1) != (b[i] & 1);
    EXPECT_GT(lowBitsDiffer, 100u);
}

TEST_F(AdaptiveLayout, UseFlagsAreHonoured) {
    Carrier c = GrayCarrier(Crops().at(1));
    std::mt19937 rng(6);
    c.use.resize(c.v.size());
    // Draws all four flags: 0 is unusable, 1 free, 2 may only go up and 3 may only go down. They
    // must be filled in before the count below, which depends on them.
    for (auto& u : c.use) u = uint8_t(rng() % 4);
    const ad::Count n = ad::CountSamples(c.View());
    std::vector<int32_t> stego = c.v;
    const auto files = Files(2, *ad::PlainCapacity(n, true), 7);
    ASSERT_EQ(ad::Hide(stego, c.View(), files, "flags", true).failure, ad::Failure::kNone);
    size_t up = 0, down = 0;
    for (size_t i = 0; i < stego.size(); ++i) {
        const int d = stego[i] - c.v[i];
        if (c.use[i] == 0) EXPECT_EQ(d, 0);
        if (c.use[i] == 2) EXPECT_GE(d, 0);
        if (c.use[i] == 3) EXPECT_LE(d, 0);
        up += c.use[i] == 2 && d == 1;
        down += c.use[i] == 3 && d == -1;
    }
    // Proves that one-way samples were really used; a hide that avoided them would satisfy the
    // direction checks too.
    EXPECT_GT(up, 0u);
    EXPECT_GT(down, 0u);
    ml::KeyCache keys;
    EXPECT_EQ(ad::Look(c.View(stego), "flags", keys), files);
}

TEST_F(AdaptiveLayout, PayloadsAboveTheCapOrTheCarrierAreRefusedUnchanged) {
    const Carrier c = GrayCarrier(Crops().at(0));
    const ad::Count n = ad::CountSamples(c.View());
    std::vector<int32_t> stego = c.v;
    // One byte over the default cap is refused as above the cap, though the carrier might hold it;
    // with the cap lifted, one byte over the full capacity is too large.
    EXPECT_EQ(ad::Hide(stego, c.View(), Files(1, *ad::PlainCapacity(n, false) + 1, 1), "x", false).failure,
              ad::Failure::kAboveCap);
    EXPECT_EQ(ad::Hide(stego, c.View(), Files(1, *ad::PlainCapacity(n, true) + 1, 1), "x", true).failure,
              ad::Failure::kTooLarge);
    // The hide writes in place, so a refusal must come before the first write. The second attempt
    // above already relies on this.
    EXPECT_EQ(stego, c.v);
}

// Filling to a size class adds at most 6 %.
TEST(AdaptiveClasses, FillingAddsAtMostSixPercent) {
    for (int cls = 1; cls < ad::kClassCount; ++cls) {
        EXPECT_GT(ad::SealedBytes(cls), ad::SealedBytes(cls - 1));
        EXPECT_LE(double(ad::SealedBytes(cls)), 1.06 * double(ad::SealedBytes(cls - 1)));
    }
    // Pins the boundary: the largest payload of class 10 stays in it, and one more byte moves to
    // class 11.
    EXPECT_EQ(ad::ClassFor(ad::PlainBytes(10)), 10);
    EXPECT_EQ(ad::ClassFor(ad::PlainBytes(10) + 1), 11);
}

}  // namespace

// A carrier past one segment (2^20 positions), handed over as 8-bit samples,
// and the recording as 16-bit ones: what the narrow hides write, the 32-bit
// reader reads, and the narrow readers read what the 32-bit hide wrote.
TEST_F(AdaptiveLayout, NarrowSamplesAndSeveralSegmentsRoundTrip) {
    const std::vector<std::string> photos = tt::PhotoPaths();
    ASSERT_FALSE(photos.empty()) << "the photographs are missing";
    const std::vector<tt::Rgb> big = tt::PhotoCrops({photos.back()}, 1, 640, 7);
    ASSERT_EQ(big.size(), 1u);
    const Carrier wide = PhotoCarrier(big[0]);
    // The header samples are added on top of the segment. For scale, 640 x 640 pixels in three
    // channels make 1,228,800 samples against 1,048,576 for 2^20, while a single channel would
    // fall short.
    ASSERT_GT(ad::CandidateCount(wide.View()), (uint64_t(1) << 20) + ad::kHeaderSamples);
    const Carrier sound = Recording(0);
    ASSERT_FALSE(sound.v.empty()) << "the alsa-utils recording is missing";
    for (const Carrier* c : {&wide, &sound}) {
        const bool picture = c->shape.kind == st::Shape::Kind::kPicture;
        const std::optional<uint64_t> most = ad::PlainCapacity(ad::CountSamples(c->View()), true);
        ASSERT_TRUE(most.has_value());
        const std::vector<st::HiddenFile> files = Files(3, *most, 11);
        const uint8_t* use = c->use.empty() ? nullptr : c->use.data();
        std::vector<int32_t> stego;
        // Both narrow copies are made for each carrier, but only the one matching its kind is
        // used; 16-bit sound does not fit the 8-bit copy.
        std::vector<uint8_t> v8(c->v.begin(), c->v.end());
        std::vector<int16_t> v16(c->v.begin(), c->v.end());
        ad::HideReport r;
        if (picture) {
            // The same buffer is the cover and the output here, unlike the 32-bit hides, which
            // read the cover from a separate vector.
            r = ad::Hide(v8.data(), ad::Samples8{v8.data(), use, c->shape, c->lo, c->hi}, files, "pass word", true);
            stego.assign(v8.begin(), v8.end());
        } else {
            r = ad::Hide(v16.data(), ad::Samples16{v16.data(), use, c->shape, c->lo, c->hi}, files, "pass word", true);
            stego.assign(v16.begin(), v16.end());
        }
        ASSERT_EQ(r.failure, ad::Failure::kNone);
        EXPECT_GT(r.changes, 0u);
        ml::KeyCache keys;
        const auto got = ad::Look(c->View(stego), "pass word", keys);
        ASSERT_TRUE(got.has_value()) << (picture ? "picture" : "sound");
        EXPECT_EQ(*got, files);

        // The opposite direction starts from the clean cover under another password, so it cannot
        // succeed on what the first hide left behind.
        std::vector<int32_t> back = c->v;
        ASSERT_EQ(ad::Hide(back, c->View(), files, "other", true).failure, ad::Failure::kNone);
        std::optional<std::vector<st::HiddenFile>> narrow;
        if (picture) {
            // Narrowing loses nothing only while the hide stays within `lo` and `hi`: a 256 would
            // wrap to 0 and spoil the payload.
            const std::vector<uint8_t> b8(back.begin(), back.end());
            narrow = ad::Look(ad::Samples8{b8.data(), use, c->shape, c->lo, c->hi}, "other", keys);
        } else {
            const std::vector<int16_t> b16(back.begin(), back.end());
            narrow = ad::Look(ad::Samples16{b16.data(), use, c->shape, c->lo, c->hi}, "other", keys);
        }
        ASSERT_TRUE(narrow.has_value());
        EXPECT_EQ(*narrow, files);
    }
}
