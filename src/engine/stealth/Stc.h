#pragma once
// Binary syndrome-trellis codes (Filler, Judas, Fridrich, "Minimizing additive
// distortion in steganography using syndrome-trellis codes", IEEE TIFS 2011):
// the receiver's message is the syndrome H·y of the stego low bits y; the
// sender finds the y with that syndrome whose flips cost least, by Viterbi
// over the code's trellis. H is banded: message bit i is covered by a block
// of consecutive samples, each sample's column of the fixed submatrix Ĥ
// reaching message bits i .. i+kHeight-1 (cut at the last bit).
//
// Long carriers are cut into segments, each an independent code over its own
// samples and bits, so that the trellis's path memory (n·2^h bits) stays
// bounded. docs/format.md gives the construction in full.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovi::stealth::stc {

// Constraint height: 2^7 trellis states, chosen for speed.
inline constexpr int kHeight = 7;
inline constexpr uint32_t kStates = 1u << kHeight;
// Samples of one segment at most: 16 MiB of path bits at height 7.
inline constexpr uint64_t kSegmentSamples = uint64_t(1) << 20;

// Column k (from 0) of Ĥ within a message bit's block: kHeight bits, bit r
// reaching message bit i + r. Its first and last bits are always set.
uint32_t Column(uint64_t k);

// Where segment g of `count` lies: samples [first, first+n), bits [bit, bit+m).
struct Segment {
    uint64_t first = 0, n = 0, bit = 0, m = 0;
};
uint64_t SegmentCount(uint64_t n);
Segment SegmentAt(uint64_t n, uint64_t m, uint64_t g, uint64_t count);

// Within one segment of n samples and m bits (m <= n): bit i's block is
// samples [floor(i·n/m), floor((i+1)·n/m)).
inline uint64_t BlockStart(uint64_t i, uint64_t n, uint64_t m) {
    return uint64_t((unsigned __int128)i * n / m);
}

// One segment. `y` holds the cover's low bits (0 or 1) and gets the stego
// low bits; `cost[j]` is what flipping sample j costs (+infinity: never).
// `msg` holds m bits, one a byte. False when no y with that syndrome avoids
// every sample of infinite cost; y is then unchanged. `distortion`, when
// given, gets the summed cost of the flips.
bool EmbedSegment(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m,
                  double* distortion = nullptr);

// Scratch memory for EmbedSegment, kept from one segment to the next so that
// the path memory is allocated once.
struct Workspace {
    std::unique_ptr<uint64_t[]> path;
    uint64_t pathWords = 0;
    std::vector<uint8_t> stego;
    std::vector<uint32_t> columns;
    std::vector<uint64_t> starts;
};
bool EmbedSegment(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m, double* distortion,
                  Workspace& ws);

// The Viterbi pass comes in versions for 4, 8 and 16 floats a vector, the
// widest the processor runs taken. Tests: use at most `lanes` (0: no limit);
// returns the width now in use.
int UseLanesForTesting(int lanes);

// The syndrome of one segment's low bits: m bits, one a byte, into msg.
void ExtractSegment(const uint8_t* y, uint64_t n, uint8_t* msg, uint64_t m);

// The same over all segments of n samples and m bits (m <= n). On false,
// y may be partly changed.
bool Embed(const float* cost, uint8_t* y, uint64_t n, const uint8_t* msg, uint64_t m,
           double* distortion = nullptr);
void Extract(const uint8_t* y, uint64_t n, uint8_t* msg, uint64_t m);

// The payload-limited sender's expected distortion: the least any code can
// expect for m bits over these flip costs, each sample flipped with the Gibbs
// probability exp(-λρ)/(1+exp(-λρ)), λ found so that the flips' entropy is m
// bits. The yardstick for a code's loss.
double BoundDistortion(const float* cost, uint64_t n, uint64_t m, double* lambda = nullptr);

}  // namespace tovi::stealth::stc
