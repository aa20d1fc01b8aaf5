#pragma once
// The stealth layout over a carrier's samples: no signature, header, count or
// length; every bit it writes is ciphertext or random. A carrier hands it its
// data area as integer samples in file order, each flagged usable or not
// (alpha, transparent key pixels), in chunks; hiding and reading are each one
// sequential pass, so a long sound is never held whole.
//
// Usable flags must not depend on the low bits the layout changes: a carrier
// marks unusable any sample whose ±1 change could alter its own or another
// sample's flag (a pixel next to a transparent key colour, for instance).
//
// docs/format.md describes the layout.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cipher/PasswordKey.h"
#include "engine/stealth/Samples.h"
#include "engine/stealth/StealthPlan.h"
#include "engine/stealth/StealthSeal.h"

namespace tovi::stealth {

// Which samples carry bits and in which Hamming block column: the preamble's
// first usable samples, then one keyed pick in each of `selected` equal
// stretches of the rest, so the picks cover the whole data area. The picks
// come as runs of consecutive usable indices: a stretch of one sample has
// no choice to make, so a dense selection is mostly long runs.
class Selection {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);
    Selection();
    ~Selection();
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

    // The current run: `count` picks from usable index `first` (none left
    // when count is 0).
    uint64_t first() const { return first_; }
    uint64_t count() const { return count_; }
    // Takes k picks (k <= count) off the front of the run, then moves to the
    // next run when it is done.
    void Take(uint64_t k) {
        first_ += k;
        count_ -= k;
        if (count_ == 0 && body_) NextRun();
    }
    // One pick at a time, for readers that want them so.
    uint64_t Next() const { return count_ ? first_ : kNone; }
    void Advance() { Take(1); }

    void StartBody(const Plan& plan, const uint8_t* selectKey);
    void Stop() {
        count_ = 0;
        body_ = false;
    }

private:
    // Stretch i of the body covers usable samples [floor(i*T/M),
    // floor((i+1)*T/M)) after the preamble; one keyed pick in each.
    void NextRun();
    // A keyed offset below `span`, from the ChaCha20 stream of the selection key.
    uint32_t Draw(uint64_t span) {
        if (wordBits_ < drawBits_) Refill();
        const uint64_t r = word_ & ((uint64_t(1) << drawBits_) - 1);
        word_ >>= drawBits_;
        wordBits_ -= drawBits_;
        return uint32_t((r * span) >> drawBits_);
    }
    void Refill();

    uint64_t first_ = 0, count_ = kPreambleSamples;
    bool body_ = false;
    uint64_t strataLeft_ = 0, stratumStart_ = 0, q_ = 0, r_ = 0, acc_ = 0, m_ = 0;
    int drawBits_ = 16;
    uint64_t word_ = 0;
    int wordBits_ = 0;
    std::vector<uint8_t> stream_;
    size_t streamPos_ = 0;
    uint64_t streamBlock_ = 0;
    uint8_t key_[32] = {};
};

// One chunk of usable samples as bit planes, 64 samples a word: the low
// bits, and for a hide whether a sample may move one way only and which.
struct Planes {
    std::vector<uint64_t> low, oneWay, up;
    // Where each usable sample of the chunk lies among all its samples;
    // empty when every sample of the chunk is usable.
    std::vector<uint32_t> where;
    size_t n = 0;   // usable samples in the chunk
};

// The open Hamming block: column c's bits at bit c of each plane (column 0
// is never used), and where its samples are, as runs of consecutive ones.
struct OpenBlock {
    static constexpr size_t kWords = (size_t(1) << kMaxCodeBits) / 64;
    uint64_t low[kWords] = {}, oneWay[kWords] = {}, up[kWords] = {};
    std::vector<uint32_t> runCol;   // first column of each run
    std::vector<uint64_t> runAt;    // its first sample's index, counting every sample
};

// Hides files. Begin, then Push the carrier's samples and Pull the finished
// ones as they come (a sample is held back only while its Hamming block is
// open), then Finish and Pull the rest.
class Embedder {
public:
    enum class Failure { kNone, kTooLarge, kAboveCap, kBadFiles, kNoKey };

    // `usable`: how many usable samples the data area has, counted before the pass.
    Embedder(SampleRange range, uint64_t usable);
    ~Embedder();
    Embedder(const Embedder&) = delete;
    Embedder& operator=(const Embedder&) = delete;

    // Seals the files and plans the pass. Above the default rate cap only
    // when `allowAboveCap`. The salt is the key cache's hide salt: one cache
    // for each hide, so that no two carriers share a salt.
    Failure Begin(const std::vector<HiddenFile>& files, const std::string& password, passwordkey::KeyCache& keys,
                  bool allowAboveCap);
    // `usable` may be nullptr when every sample is usable. A usable sample's
    // flag (a SampleUse) may also force the direction of its change
    // (kFree: either, inward at the range's ends).
    void Push(const int32_t* values, const uint8_t* usable, size_t n);
    // The same for samples that are all usable and stored as little-endian
    // integers of `width` bytes (1: unsigned; 2 and 3: signed), read
    // straight from the carrier's bytes. With Discard only.
    void PushBytes(const uint8_t* bytes, uint32_t width, size_t n);
    // Moves up to `max` finished samples, in file order, to `out`.
    size_t Pull(int32_t* out, size_t max);
    // After the last Push: false when the data area ended before every bit
    // was placed (fewer usable samples than announced). Then Pull the rest.
    bool Finish();

    const Plan& plan() const { return plan_; }
    uint64_t Changes() const { return changes_; }
    // Records the sample indices (counting every sample in file order) that
    // carry bits; call before the first Push.
    void RecordUsed() { recordUsed_ = true; }
    const std::vector<uint64_t>& Used() const { return used_; }
    // Records every change as it is decided, for a writer that applies them
    // on a second pass instead of pulling the samples: sample index (counting
    // every sample in file order) times two, plus one for +1. In file order.
    // Call before the first Push.
    void RecordChanges() { recordChanges_ = true; }
    const std::vector<uint64_t>& Changed() const { return changed_; }
    // Moves the changes recorded so far to `out` (which is cleared first),
    // for a writer that applies them as the pass goes.
    void TakeChanged(std::vector<uint64_t>& out) {
        out.clear();
        out.swap(changed_);
    }
    // The sample index (counting every sample) before which no sample will
    // change any more: the open block's first, or all that were pushed.
    uint64_t Settled() const { return col_ > 0 ? block_.runAt.front() : fed_; }
    // Pushes without keeping the samples for Pull (with RecordChanges, where
    // only the changes are wanted).
    void Discard() { discard_ = true; }

private:
    void Consume(size_t samples);
    void BlockDone();
    void Settle(uint32_t d);
    bool OneWay(uint32_t col) const { return (block_.oneWay[col / 64] >> (col % 64)) & 1; }
    void Change(uint32_t col);
    bool RandomBit();

    SampleRange range_;
    uint64_t usable_;
    Plan plan_;
    Keys keys_;
    std::vector<uint8_t> preamble_, sealed_;
    Selection sel_;
    Planes planes_;
    OpenBlock block_;
    bool begun_ = false, bodyStarted_ = false, recordUsed_ = false, recordChanges_ = false, discard_ = false;
    // Samples fed and not pulled yet: buf_[i] is sample base_ + i.
    std::vector<int32_t> buf_;
    uint64_t base_ = 0, fed_ = 0, seen_ = 0;
    size_t head_ = 0;
    std::vector<uint64_t> changed_;
    uint32_t col_ = 0, n_ = (1u << kPreambleCodeBits) - 1;
    uint64_t blocks_ = 0, bitPos_ = 0, changes_ = 0;
    uint64_t random_ = 0;
    int randomLeft_ = 0;
    uint64_t randomBatch_[32] = {};
    size_t randomPos_ = 32;
    std::vector<uint64_t> used_;
};

// Reads files back. The answer comes only from Finish, after the whole data
// area: a wrong password, a clean carrier and a damaged one all give nothing,
// by the same road.
class Extractor {
public:
    Extractor(uint64_t usable, const std::string& password, passwordkey::KeyCache& keys);
    ~Extractor();
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    void Push(const int32_t* values, const uint8_t* usable, size_t n);
    // As Embedder::PushBytes.
    void PushBytes(const uint8_t* bytes, uint32_t width, size_t n);
    std::optional<std::vector<HiddenFile>> Finish();

private:
    void Consume();
    void BlockDone();
    // The syndrome of the block just read is its bits.
    void Deliver(uint32_t syn);
    void PreambleDone();

    uint64_t usable_;
    std::string password_;
    passwordkey::KeyCache& cache_;
    Keys keys_;
    std::optional<Plan> plan_;
    bool dead_ = false, tailOk_ = true;
    std::vector<uint8_t> preamble_, sealed_;
    Selection sel_;
    Planes planes_;
    uint64_t block_[OpenBlock::kWords] = {};
    uint64_t seen_ = 0;
    uint32_t col_ = 0, n_ = (1u << kPreambleCodeBits) - 1;
    uint64_t blocks_ = 0, bitPos_ = 0;
};

}  // namespace tovi::stealth
