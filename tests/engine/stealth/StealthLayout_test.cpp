// The stealth layout over in-memory samples: round trips, wrong passwords,
// damage, the changes it makes and the samples it leaves alone.
#include "engine/stealth/StealthLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace st = tovi::stealth;
namespace ml = tovi::passwordkey;

namespace {

enum class Mask { kNone, kAlpha, kRandom };

struct Cover {
    std::vector<int32_t> v;
    std::vector<uint8_t> usable;   // empty: every sample usable
    st::SampleRange range{0, 255};
    const uint8_t* MaskData() const { return usable.empty() ? nullptr : usable.data(); }
    bool Usable(size_t i) const { return usable.empty() || usable[i]; }
    uint64_t UsableCount() const {
        return usable.empty() ? v.size() : uint64_t(std::count(usable.begin(), usable.end(), 1));
    }
};

// A wavy signal with noise that clips at both ends of the range now and then,
// as loud sound or a bright sky does.
Cover MakeCover(size_t n, int bits, Mask mask, uint32_t seed) {
    Cover c;
    c.range = bits == 8 ? st::SampleRange{0, 255} : st::SampleRange{-32768, 32767};
    const double mid = bits == 8 ? 127.5 : -0.5, amp = bits == 8 ? 150.0 : 38000.0;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-3, 3);
    c.v.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = mid + amp * std::sin(double(i) / 97.0) + noise(rng);
        c.v[i] = std::clamp(int32_t(std::lround(x)), c.range.lo, c.range.hi);
    }
    if (mask == Mask::kAlpha) {
        c.usable.assign(n, 1);
        for (size_t i = 3; i < n; i += 4) c.usable[i] = 0;
    } else if (mask == Mask::kRandom) {
        c.usable.resize(n);
        for (auto& u : c.usable) u = rng() % 10 < 7;
    }
    return c;
}

// `count` files whose bodies add up to `total` bytes (the first one empty
// when there are several), with names outside ASCII.
std::vector<st::HiddenFile> MakeFiles(size_t count, uint64_t total, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<st::HiddenFile> files(count);
    uint64_t left = total;
    for (size_t i = 0; i < count; ++i) {
        files[i].name = "Übersicht " + std::to_string(i) + " – 文件.bin";
        const uint64_t n = i + 1 == count ? left : (i == 0 ? 0 : std::min<uint64_t>(left, rng() % (total / count + 1)));
        files[i].body.resize(n);
        for (auto& b : files[i].body) b = uint8_t(rng());
        left -= n;
    }
    return files;
}

// The most body bytes these files' names leave room for under the cap.
uint64_t BodyRoomAtCap(const std::vector<st::HiddenFile>& files, uint64_t usable) {
    std::vector<st::HiddenFile> empty = files;
    for (auto& f : empty) f.body.clear();
    return *st::PlainCapacityAtCap(usable) - *st::PlainBytesFor(empty);
}

struct HideRun {
    st::Embedder::Failure failure = st::Embedder::Failure::kNone;
    bool finished = false;
    std::vector<int32_t> out;
    st::Plan plan;
    uint64_t changes = 0;
    std::vector<uint64_t> used;
};

// Hides as a carrier would: chunks of random length in, finished samples out.
HideRun Hide(const Cover& c, const std::vector<st::HiddenFile>& files, const std::string& password,
             bool allowAboveCap = false, size_t maxChunk = 5000, uint64_t announced = 0) {
    HideRun run;
    st::Embedder e(c.range, announced ? announced : c.UsableCount());
    e.RecordUsed();
    ml::KeyCache keys;
    run.failure = e.Begin(files, password, keys, allowAboveCap);
    if (run.failure != st::Embedder::Failure::kNone) return run;
    const size_t n = c.v.size();
    run.out.assign(n, 0);
    std::mt19937 rng(uint32_t(n + maxChunk));
    size_t fed = 0, pulled = 0;
    while (fed < n) {
        const size_t k = std::min(n - fed, 1 + rng() % maxChunk);
        e.Push(c.v.data() + fed, c.MaskData() ? c.MaskData() + fed : nullptr, k);
        fed += k;
        pulled += e.Pull(run.out.data() + pulled, 1 + rng() % (2 * maxChunk));
    }
    run.finished = e.Finish();
    while (pulled < n) {
        const size_t got = e.Pull(run.out.data() + pulled, n - pulled);
        if (!got) break;
        pulled += got;
    }
    EXPECT_EQ(pulled, n);
    run.plan = e.plan();
    run.changes = e.Changes();
    run.used = e.Used();
    return run;
}

std::optional<std::vector<st::HiddenFile>> Extract(const std::vector<int32_t>& samples, const Cover& c,
                                                   const std::string& password, size_t chunk = 7000) {
    ml::KeyCache keys;
    st::Extractor x(c.UsableCount(), password, keys);
    for (size_t i = 0; i < samples.size(); i += chunk) {
        const size_t k = std::min(chunk, samples.size() - i);
        x.Push(samples.data() + i, c.MaskData() ? c.MaskData() + i : nullptr, k);
    }
    return x.Finish();
}

// Every sample within the range, unusable ones untouched, the others moved
// by at most one; the count of those that moved.
uint64_t CheckChanges(const Cover& c, const std::vector<int32_t>& out) {
    uint64_t changed = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_GE(out[i], c.range.lo) << i;
        EXPECT_LE(out[i], c.range.hi) << i;
        if (!c.Usable(i)) {
            EXPECT_EQ(out[i], c.v[i]) << "unusable sample " << i;
        }
        EXPECT_LE(std::abs(out[i] - c.v[i]), 1) << i;
        changed += out[i] != c.v[i];
    }
    return changed;
}

// Walks the hide's blocks through the samples it recorded as carrying bits
// and checks what moved in each: nothing when the syndrome already held the
// bits; else the one sample whose column is the syndrome's change; or, when
// that sample sits at a range end, two others at columns a and a ^ d, neither
// at an end, while it stays put; only a block with no such pair moves its
// end sample. Returns how many blocks took the pair.
uint64_t CheckBlocks(const Cover& c, const HideRun& run) {
    const auto atEnd = [&](int32_t v) { return v == c.range.lo || v == c.range.hi; };
    const uint32_t bodyLength = (1u << run.plan.codeBits) - 1;
    const uint64_t preamble = st::kPreambleBlocks;
    EXPECT_EQ(run.used.size(), st::kPreambleSamples + run.plan.selected);
    uint64_t paired = 0;
    size_t at = 0;
    for (uint64_t block = 0; block < preamble + run.plan.blocks && at < run.used.size(); ++block) {
        const uint32_t n = block < preamble ? (1u << st::kPreambleCodeBits) - 1 : bodyLength;
        if (at + n > run.used.size()) break;
        const uint64_t* col = run.used.data() + at;   // col[k - 1]: the sample of column k
        at += n;
        uint32_t d = 0;
        std::vector<uint32_t> moved;
        for (uint32_t k = 1; k <= n; ++k) {
            d ^= (uint32_t(c.v[col[k - 1]]) & 1) ? k : 0;
            d ^= (uint32_t(run.out[col[k - 1]]) & 1) ? k : 0;
            if (run.out[col[k - 1]] != c.v[col[k - 1]]) moved.push_back(k);
        }
        // What is wrong with this block; the first wrong one ends the walk.
        std::string wrong;
        const auto only = [&](uint32_t k) {
            if (moved != std::vector<uint32_t>{k}) wrong = "column " + std::to_string(k) + " alone should move";
        };
        if (d == 0) {
            if (!moved.empty()) wrong = "nothing should move";
        } else if (!atEnd(c.v[col[d - 1]])) {
            only(d);
        } else if (moved.size() == 2) {
            if ((moved[0] ^ moved[1]) != d || atEnd(c.v[col[moved[0] - 1]]) || atEnd(c.v[col[moved[1] - 1]]))
                wrong = "a wrong pair moved";
            ++paired;
        } else {
            only(d);
            for (uint32_t a = 1; a <= n && wrong.empty(); ++a)
                if (a != d && !atEnd(c.v[col[a - 1]]) && !atEnd(c.v[col[(a ^ d) - 1]]))
                    wrong = "the end sample moved though columns " + std::to_string(a) + " and " +
                            std::to_string(a ^ d) + " were free";
        }
        if (!wrong.empty()) {
            ADD_FAILURE() << "block " << block << " (syndrome change " << d << "): " << wrong;
            return paired;
        }
    }
    EXPECT_EQ(at, run.used.size());
    return paired;
}

class StealthLayout : public ::testing::Test {
protected:
    void SetUp() override { ml::SetCostForTesting(ml::Cost{1, 64}); }
    void TearDown() override { ml::SetCostForTesting(std::nullopt); }
};

TEST_F(StealthLayout, RoundTripsEveryCountAndSizeUpToTheCap) {
    struct Case {
        int bits;
        Mask mask;
    };
    const Case covers[] = {{8, Mask::kAlpha}, {16, Mask::kNone}, {16, Mask::kRandom}, {8, Mask::kRandom}};
    for (const Case& cc : covers) {
        const Cover c = MakeCover(240000, cc.bits, cc.mask, uint32_t(cc.bits * 10 + int(cc.mask)));
        for (size_t count : {1, 5, 40}) {
            const uint64_t room = BodyRoomAtCap(MakeFiles(count, 0, 1), c.UsableCount());
            for (uint64_t total : {uint64_t(0), uint64_t(1), room / 3, room}) {
                SCOPED_TRACE(testing::Message() << cc.bits << "-bit mask " << int(cc.mask) << ", " << count
                                                << " files, " << total << " of " << room << " bytes");
                const auto files = MakeFiles(count, total, uint32_t(count + total));
                const HideRun run = Hide(c, files, "pässwörd", false, total == 1 ? 7 : 5000);
                ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
                ASSERT_TRUE(run.finished);
                const uint64_t changed = CheckChanges(c, run.out);
                EXPECT_EQ(changed, run.changes);
                EXPECT_LT(changed, run.plan.bits);
                const auto got = Extract(run.out, c, "pässwörd", total == 1 ? 3 : 7000);
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(*got, files);
            }
        }
    }
}

TEST_F(StealthLayout, TheCapIsKeptUnlessAllowedAndNothingHidesPastTheArea) {
    const Cover c = MakeCover(300000, 16, Mask::kAlpha, 5);
    const uint64_t usable = c.UsableCount();
    const uint64_t capacity = *st::CapacityAtCap(usable, 9);
    auto one = [](uint64_t n) { return std::vector<st::HiddenFile>{{"cap.bin 1", std::vector<uint8_t>(n, 0x5A)}}; };

    EXPECT_FALSE(st::ExceedsCap(*st::PlainBytesFor(one(capacity)), usable));
    EXPECT_TRUE(st::ExceedsCap(*st::PlainBytesFor(one(capacity + 1)), usable));
    // The cap is one bit per five usable samples of the sealed size.
    const int cls = *st::ClassFor(*st::PlainBytesFor(one(capacity)));
    EXPECT_LE(8 * st::SealedBytes(cls) * 5, usable);
    EXPECT_GT(8 * st::SealedBytes(cls + 1) * 5, usable);

    const HideRun atCap = Hide(c, one(capacity), "pw");
    ASSERT_EQ(atCap.failure, st::Embedder::Failure::kNone);
    EXPECT_EQ(Extract(atCap.out, c, "pw"), one(capacity));
    EXPECT_EQ(Hide(c, one(capacity + 1), "pw").failure, st::Embedder::Failure::kAboveCap);

    const HideRun above = Hide(c, one(4 * capacity), "pw", true);
    ASSERT_EQ(above.failure, st::Embedder::Failure::kNone);
    ASSERT_TRUE(above.finished);
    EXPECT_EQ(Extract(above.out, c, "pw"), one(4 * capacity));
    EXPECT_EQ(Hide(c, one(usable / 8), "pw", true).failure, st::Embedder::Failure::kTooLarge);

    std::vector<st::HiddenFile> longName{{std::string(st::kMaxNameBytes + 1, 'n'), {}}};
    EXPECT_EQ(Hide(c, longName, "pw").failure, st::Embedder::Failure::kBadFiles);
}

TEST_F(StealthLayout, WrongPasswordsAndCleanCarriersFindNothing) {
    const Cover c = MakeCover(30000, 8, Mask::kAlpha, 7);
    const auto files = MakeFiles(3, 200, 3);
    const HideRun run = Hide(c, files, "correct horse");
    ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
    ASSERT_EQ(Extract(run.out, c, "correct horse"), files);
    EXPECT_FALSE(Extract(c.v, c, "correct horse").has_value());   // the clean carrier

    std::mt19937 rng(11);
    int found = 0, tried = 0;
    for (int i = 0; i < 200; ++i) {
        std::string wrong;
        switch (i % 4) {
            case 0: wrong = "correct horse"; wrong[size_t(rng() % wrong.size())] ^= 0x20; break;
            case 1: wrong = "correct horse "; break;
            case 2: wrong = std::to_string(rng()); break;
            default: wrong = i == 3 ? "" : "Correct Horse" + std::to_string(i); break;
        }
        ASSERT_NE(wrong, "correct horse");
        found += Extract(run.out, c, wrong).has_value();
        ++tried;
    }
    EXPECT_EQ(tried, 200);
    EXPECT_EQ(found, 0);
}

TEST_F(StealthLayout, AFlippedLowBitInAnyUsedSampleIsRefused) {
    // Small enough that every used sample can be tried: the preamble and a
    // body of the smallest class, with a code whose blocks end in tail bits.
    const Cover c = MakeCover(10500, 16, Mask::kNone, 9);
    const std::vector<st::HiddenFile> files{{"a", {1, 2, 3}}};
    const HideRun run = Hide(c, files, "pw", true);
    ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
    ASSERT_EQ(run.used.size(), st::kPreambleSamples + run.plan.selected);
    ASSERT_GT(run.plan.TailBits(), 0u);
    ASSERT_EQ(Extract(run.out, c, "pw"), files);
    std::vector<int32_t> damaged = run.out;
    int refused = 0;
    for (uint64_t at : run.used) {
        damaged[at] ^= 1;
        refused += !Extract(damaged, c, "pw").has_value();
        damaged[at] ^= 1;
    }
    EXPECT_EQ(refused, int(run.used.size()));
    // A sample that carries nothing may change freely.
    const std::set<uint64_t> used(run.used.begin(), run.used.end());
    int unused = 0;
    for (uint64_t i = 0; i < damaged.size() && unused < 20; ++i) {
        if (used.count(i)) continue;
        damaged[i] ^= 1;
        ++unused;
    }
    EXPECT_EQ(unused, 20);
    EXPECT_EQ(Extract(damaged, c, "pw"), files);
}

TEST_F(StealthLayout, MatrixEmbeddingChangesFewerSamplesThanBitsHidden) {
    const Cover c = MakeCover(400000, 16, Mask::kNone, 13);
    int lastCode = 99;
    for (uint64_t body : {uint64_t(10), uint64_t(2000), uint64_t(7000), *st::CapacityAtCap(c.UsableCount(), 1)}) {
        SCOPED_TRACE(body);
        const HideRun run = Hide(c, {{"m", std::vector<uint8_t>(body, 0xC3)}}, "pw");
        ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
        const uint64_t changed = CheckChanges(c, run.out);
        // At most one change per block, for p bits each, two in a block
        // whose one change would fall on a clipped sample.
        const uint64_t preamble = st::kPreambleBlocks;
        const uint64_t paired = CheckBlocks(c, run);
        EXPECT_GT(changed, 0u);
        EXPECT_LE(changed, run.plan.blocks + preamble + paired);
        EXPECT_GE(run.plan.codeBits, 3);
        EXPECT_LT(changed * 2, run.plan.bits);
        // Larger payloads take shorter codes.
        EXPECT_LE(run.plan.codeBits, lastCode);
        lastCode = run.plan.codeBits;
    }
}

TEST_F(StealthLayout, ValuesAtTheRangeEndsMoveInward) {
    for (int bits : {8, 16}) {
        Cover c = MakeCover(60000, bits, Mask::kNone, 17);
        for (size_t i = 0; i < c.v.size(); ++i) c.v[i] = (i / 50) % 2 ? c.range.hi : c.range.lo;
        const auto files = MakeFiles(2, 300, 2);
        const HideRun run = Hide(c, files, "pw");
        ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
        EXPECT_GT(CheckChanges(c, run.out), 0u);
        EXPECT_EQ(Extract(run.out, c, "pw"), files);
    }
}

// A bright sky or a clipped sound: a tenth of the samples sit at the ends of
// the range, where the only move is the low bit's flip. They stay put; the
// blocks that would move one move two other samples instead.
TEST_F(StealthLayout, SaturatedSamplesStayPutWhileTheirBlockHasOthersToMove) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        Cover c = MakeCover(200000, bits, Mask::kNone, 29);
        std::mt19937 rng(31);
        for (auto& v : c.v) {
            if (v == c.range.lo || v == c.range.hi) v = bits == 8 ? 128 : 0;
            if (rng() % 10 == 0) v = rng() % 2 ? c.range.hi : c.range.lo;
        }
        const auto files = MakeFiles(3, BodyRoomAtCap(MakeFiles(3, 0, 5), c.UsableCount()), 5);
        const HideRun run = Hide(c, files, "pw");
        ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
        const uint64_t changed = CheckChanges(c, run.out);
        EXPECT_GT(CheckBlocks(c, run), run.plan.blocks / 20);
        // A block whose 15 samples leave no free pair is rare at a tenth.
        uint64_t movedAtEnds = 0;
        for (size_t i = 0; i < c.v.size(); ++i)
            movedAtEnds += (c.v[i] == c.range.lo || c.v[i] == c.range.hi) && run.out[i] != c.v[i];
        EXPECT_LE(movedAtEnds * 1000, changed);
        EXPECT_EQ(Extract(run.out, c, "pw"), files);
    }
}

TEST_F(StealthLayout, ChangesGoUpAndDownAtRandom) {
    const Cover c = MakeCover(300000, 8, Mask::kNone, 19);
    const HideRun run = Hide(c, MakeFiles(1, *st::CapacityAtCap(c.UsableCount(), 40), 4), "pw");
    ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
    // Split by the parity of the original value: replacing the low bit would
    // always move even values up and odd ones down.
    uint64_t up[2] = {}, down[2] = {};
    for (size_t i = 0; i < c.v.size(); ++i) {
        if (c.v[i] == c.range.lo || c.v[i] == c.range.hi) continue;
        up[c.v[i] & 1] += run.out[i] == c.v[i] + 1;
        down[c.v[i] & 1] += run.out[i] == c.v[i] - 1;
    }
    for (int parity : {0, 1}) {
        SCOPED_TRACE(parity);
        const uint64_t all = up[parity] + down[parity];
        ASSERT_GT(all, 500u);
        EXPECT_GT(up[parity] * 10, all * 4);
        EXPECT_GT(down[parity] * 10, all * 4);
    }
}

TEST_F(StealthLayout, CarryingSamplesSpreadOverTheWholeArea) {
    const Cover c = MakeCover(500000, 16, Mask::kRandom, 23);
    const std::vector<st::HiddenFile> small{{"s", std::vector<uint8_t>(20, 1)}};
    const HideRun a = Hide(c, small, "pw");
    ASSERT_EQ(a.failure, st::Embedder::Failure::kNone);
    // Every tenth of the data area holds carrying samples.
    std::vector<uint64_t> tenths(10, 0);
    for (uint64_t at : a.used) ++tenths[at * 10 / c.v.size()];
    for (int t = 0; t < 10; ++t) EXPECT_GT(tenths[size_t(t)], a.plan.selected / 20) << "tenth " << t;
}

TEST_F(StealthLayout, AStreamedHideHoldsOnlyItsOpenBlocks) {
    // 30 M samples made on the fly go through a hide straight into a reader,
    // in a child whose peak memory we read: held whole, they alone would take
    // 120 MB as the layout's integers.
    constexpr size_t kSamples = 30u << 20, kChunk = 1u << 16;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::vector<st::HiddenFile> files{{"big", std::vector<uint8_t>(300000, 0x42)}};
        ml::KeyCache hideKeys, readKeys;
        st::Embedder e(st::SampleRange{-32768, 32767}, kSamples);
        st::Extractor x(kSamples, "pw", readKeys);
        if (e.Begin(files, "pw", hideKeys, false) != st::Embedder::Failure::kNone) ::_exit(2);
        std::vector<int32_t> in(kChunk), out(kChunk);
        std::mt19937 rng(3);
        auto drain = [&] {
            for (size_t n; (n = e.Pull(out.data(), out.size())) > 0;) x.Push(out.data(), nullptr, n);
        };
        for (size_t at = 0; at < kSamples; at += kChunk) {
            for (auto& v : in) v = int32_t(rng() % 65536) - 32768;
            e.Push(in.data(), nullptr, kChunk);
            drain();
        }
        const bool finished = e.Finish();
        drain();
        const auto got = x.Finish();
        ::_exit(finished && got && *got == files ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the file did not come back";
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak memory in kB";
}

TEST(StealthSelection, OneKeyedPickInEachStretchAfterThePreamble) {
    st::Plan plan;
    plan.selected = 1000;
    plan.bodySamples = 1000 * 700 + 321;
    auto picks = [&](uint8_t keyByte) {
        uint8_t key[32] = {keyByte};
        st::Selection sel;
        std::vector<uint64_t> out;
        for (uint64_t i = 0; i < st::kPreambleSamples; ++i) {
            EXPECT_EQ(sel.Next(), i);
            sel.Advance();
        }
        EXPECT_EQ(sel.Next(), st::Selection::kNone);
        sel.StartBody(plan, key);
        while (sel.Next() != st::Selection::kNone) {
            out.push_back(sel.Next());
            sel.Advance();
        }
        return out;
    };
    const std::vector<uint64_t> a = picks(1), again = picks(1), b = picks(2);
    ASSERT_EQ(a.size(), plan.selected);
    EXPECT_EQ(a, again);
    size_t same = 0;
    for (uint64_t i = 0; i < plan.selected; ++i) {
        // Stretch i: [floor(i*T/M), floor((i+1)*T/M)) after the preamble.
        const uint64_t lo = i * plan.bodySamples / plan.selected, hi = (i + 1) * plan.bodySamples / plan.selected;
        EXPECT_GE(a[i], st::kPreambleSamples + lo) << i;
        EXPECT_LT(a[i], st::kPreambleSamples + hi) << i;
        same += a[i] == b[i];
    }
    EXPECT_LT(same, 20u);
    // The picks fall all over their stretches, not at one offset.
    std::set<uint64_t> offsets;
    for (uint64_t i = 0; i < plan.selected; ++i) offsets.insert(a[i] - st::kPreambleSamples - i * plan.bodySamples / plan.selected);
    EXPECT_GT(offsets.size(), 400u);
}

// Where the samples barely outnumber the picks, most stretches are one
// sample long: their picks come as runs of consecutive samples, the same
// picks one at a time or a run at a time, and only the stretches of two take
// a keyed choice.
TEST(StealthSelection, DenseStretchesComeAsRunsOfConsecutivePicks) {
    const struct Case {
        uint64_t selected, body;
        size_t runsAtMost;   // runs of the body
    } cases[] = {{1000, 1000, 1}, {1000, 1037, 2 * 37 + 1}, {4095, 4095 + 1, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.body);
        st::Plan plan;
        plan.selected = k.selected;
        plan.bodySamples = k.body;
        auto picks = [&](uint8_t keyByte, bool byRuns, size_t* runs) {
            uint8_t key[32] = {keyByte};
            st::Selection sel;
            std::vector<uint64_t> out;
            sel.Take(st::kPreambleSamples);
            sel.StartBody(plan, key);
            if (runs) *runs = 0;
            while (sel.count()) {
                if (runs) ++*runs;
                const uint64_t n = byRuns ? sel.count() : 1;
                for (uint64_t i = 0; i < n; ++i) out.push_back(sel.first() + i);
                sel.Take(n);
            }
            return out;
        };
        size_t runs = 0;
        const std::vector<uint64_t> a = picks(1, true, &runs), one = picks(1, false, nullptr), b = picks(2, true, nullptr);
        ASSERT_EQ(a.size(), k.selected);
        EXPECT_EQ(a, one);
        EXPECT_LE(runs, k.runsAtMost);
        for (uint64_t i = 0; i < k.selected; ++i) {
            const uint64_t lo = i * k.body / k.selected, hi = (i + 1) * k.body / k.selected;
            EXPECT_GE(a[i], st::kPreambleSamples + lo) << i;
            EXPECT_LT(a[i], st::kPreambleSamples + hi) << i;
        }
        if (k.body - k.selected >= 30) EXPECT_NE(a, b) << "the stretches of two follow the key";
    }
}

TEST_F(StealthLayout, OnlyTheSizeClassShowsNotTheLength) {
    const Cover c = MakeCover(400000, 16, Mask::kNone, 29);
    const HideRun a = Hide(c, {{"x", std::vector<uint8_t>(400, 1)}}, "pw");
    const HideRun b = Hide(c, {{"x", std::vector<uint8_t>(450, 1)}}, "pw");
    const HideRun big = Hide(c, {{"x", std::vector<uint8_t>(3000, 1)}}, "pw");
    EXPECT_EQ(a.plan.cls, b.plan.cls);
    EXPECT_EQ(a.used.size(), b.used.size());
    EXPECT_GT(big.plan.cls, a.plan.cls);
    EXPECT_NE(big.used.size(), a.used.size());
}

TEST_F(StealthLayout, FewerUsableSamplesThanAnnouncedDoNotFinish) {
    const Cover c = MakeCover(40000, 8, Mask::kNone, 31);
    const HideRun run = Hide(c, MakeFiles(1, 100, 5), "pw", false, 5000, 80000);
    ASSERT_EQ(run.failure, st::Embedder::Failure::kNone);
    EXPECT_FALSE(run.finished);
}

TEST(StealthSeal, ClassesFrameExactlyAndOpenAcrossMessages) {
    uint64_t last = 0;
    for (int cls = 0; cls < st::kClassCount; ++cls) {
        uint64_t plain = 0;
        const uint64_t m = st::MessageCount(cls);
        if (m > 200) {
            // Too many to add up: equal shares, none over-full.
            const uint64_t first = st::MessagePlain(cls, 0), lastShare = st::MessagePlain(cls, m - 1);
            EXPECT_LE(first, st::kMessagePlainBytes) << cls;
            EXPECT_LE(first - lastShare, 1u) << cls;
            EXPECT_LE(lastShare * m, st::PlainBytes(cls)) << cls;
            EXPECT_GE(first * m, st::PlainBytes(cls)) << cls;
            EXPECT_GT(st::PlainBytes(cls), last);
            last = st::PlainBytes(cls);
            continue;
        }
        for (uint64_t k = 0; k < m; ++k) {
            EXPECT_LE(st::MessagePlain(cls, k), st::kMessagePlainBytes);
            plain += st::MessagePlain(cls, k);
        }
        EXPECT_EQ(plain, st::PlainBytes(cls));
        EXPECT_EQ(st::SealedBytes(cls), st::kStreamHeaderBytes + plain + m * st::kMessageOverhead) << cls;
        EXPECT_GT(st::PlainBytes(cls), last);
        last = st::PlainBytes(cls);
    }
    ml::SetCostForTesting(ml::Cost{1, 64});
    ml::KeyCache cache;
    st::Keys keys, other;
    const uint8_t salt[st::kSaltBytes] = {1}, salt2[st::kSaltBytes] = {2};
    ASSERT_TRUE(st::DeriveKeys("pw", salt, cache, keys));
    ASSERT_TRUE(st::DeriveKeys("pw", salt2, cache, other));
    ml::SetCostForTesting(std::nullopt);
    const int cls = 38;   // three messages
    ASSERT_EQ(st::MessageCount(cls), 3u);
    const auto files = MakeFiles(4, st::PlainBytes(cls) - 200, 6);
    std::vector<uint8_t> sealed;
    ASSERT_TRUE(st::Seal(files, cls, keys, sealed));
    EXPECT_EQ(sealed.size(), st::SealedBytes(cls));
    EXPECT_EQ(st::Open(sealed, cls, keys), files);
    EXPECT_FALSE(st::Open(sealed, cls, other).has_value());
    EXPECT_FALSE(st::Seal(MakeFiles(1, st::PlainBytes(cls), 6), cls, keys, sealed));
    ASSERT_TRUE(st::Seal(files, cls, keys, sealed));
    for (size_t at : {size_t(0), size_t(30), size_t(70000), sealed.size() - 1}) {
        std::vector<uint8_t> damaged = sealed;
        damaged[at] ^= 0x10;
        EXPECT_FALSE(st::Open(damaged, cls, keys).has_value()) << at;
    }
}

}  // namespace

namespace {

std::vector<uint8_t> LittleEndian(const std::vector<int32_t>& v, uint32_t width) {
    std::vector<uint8_t> b(v.size() * width);
    for (size_t i = 0; i < v.size(); ++i)
        for (uint32_t k = 0; k < width; ++k) b[i * width + k] = uint8_t(uint32_t(v[i]) >> (8 * k));
    return b;
}

// A bitmap's or a sound's samples read straight from their bytes give the
// hide and the reader what the formed samples give: the same low bits, the
// same range ends (the changes move them inward, or move a free pair), at
// every width and for chunks of any length.
TEST_F(StealthLayout, SamplesReadFromTheirBytesHideAndReadAsFormedOnes) {
    for (uint32_t width : {1u, 2u, 3u}) {
        SCOPED_TRACE(width);
        Cover c;
        c.range = width == 1 ? st::SampleRange{0, 255}
                             : st::SampleRange{-(int32_t(1) << (8 * width - 1)), (int32_t(1) << (8 * width - 1)) - 1};
        std::mt19937 rng(40 + width);
        c.v.resize(150001);
        for (auto& v : c.v) {
            const uint32_t roll = rng() % 14;
            v = roll == 0 ? c.range.lo : roll == 1 ? c.range.hi
                                                   : c.range.lo + int32_t(rng() % uint32_t(int64_t(c.range.hi) - c.range.lo));
        }
        const std::vector<uint8_t> bytes = LittleEndian(c.v, width);
        // At the cap, and above it the densest one-word code whose picks are
        // long runs of consecutive samples (a stretch of two is rare).
        std::vector<st::HiddenFile> empty = MakeFiles(2, 0, 7);
        int dense = -1;
        for (int cls = 0; cls < st::kClassCount; ++cls)
            if (const auto plan = st::PlanFor(cls, c.UsableCount());
                plan && plan->codeBits <= 6 && plan->bodySamples / plan->selected == 1 &&
                plan->bodySamples % plan->selected * 20 < plan->selected)
                dense = cls;
        ASSERT_GE(dense, 0);
        for (const bool above : {false, true}) {
            SCOPED_TRACE(above ? "dense, above the cap" : "at the cap");
            const auto files = MakeFiles(2, above ? st::PlainBytes(dense) - *st::PlainBytesFor(empty)
                                                  : BodyRoomAtCap(empty, c.UsableCount()), 7);

            st::Embedder e(c.range, c.UsableCount());
            e.RecordUsed();
            e.RecordChanges();
            e.Discard();
            ml::KeyCache keys;
            ASSERT_EQ(e.Begin(files, "pw", keys, above), st::Embedder::Failure::kNone);
            if (above) EXPECT_EQ(e.plan().cls, dense);
            for (size_t at = 0; at < c.v.size();) {
                const size_t k = std::min(c.v.size() - at, size_t(1 + rng() % 5000));
                e.PushBytes(bytes.data() + at * width, width, k);
                at += k;
            }
            ASSERT_TRUE(e.Finish());
            HideRun run;
            run.out = c.v;
            for (const uint64_t ch : e.Changed()) run.out[size_t(ch >> 1)] += (ch & 1) ? 1 : -1;
            run.plan = e.plan();
            run.used = e.Used();
            EXPECT_GT(CheckChanges(c, run.out), 0u);
            EXPECT_GT(CheckBlocks(c, run), 0u);
            EXPECT_EQ(Extract(run.out, c, "pw"), files);

            const std::vector<uint8_t> outBytes = LittleEndian(run.out, width);
            ml::KeyCache readKeys;
            st::Extractor x(c.UsableCount(), "pw", readKeys);
            for (size_t at = 0; at < c.v.size();) {
                const size_t k = std::min(c.v.size() - at, size_t(1 + rng() % 7000));
                x.PushBytes(outBytes.data() + at * width, width, k);
                at += k;
            }
            EXPECT_EQ(x.Finish(), files);
        }
    }
}

}  // namespace
