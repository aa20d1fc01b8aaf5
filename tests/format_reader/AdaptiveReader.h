#pragma once
// A reader of the adaptive stealth layout: candidates, the salt computed from
// samples a hide never changes, Argon2id keys, the keyed order, the syndromes
// of the syndrome-trellis codes, the size class and the sealed file list.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CarrierSamples.h"

namespace tovi::format_reader {

using Key = std::array<uint8_t, 32>;

struct HiddenFile {
    std::string name;  // UTF-8, as the file list holds it
    std::vector<uint8_t> bytes;
};

// Sample indices of the candidates, in file order.
std::vector<uint64_t> Candidates(const CarrierSamples& s);

// The 16-byte salt hashed from every D-th candidate's value.
std::array<uint8_t, 16> AdaptiveSalt(const CarrierSamples& s, const std::vector<uint64_t>& candidates);

struct AdaptiveKeys {
    Key stream, order, mask;
};
// Argon2id at the modern locks' cost, then the three subkeys.
std::optional<AdaptiveKeys> DeriveAdaptiveKeys(std::string_view password, const std::array<uint8_t, 16>& salt);

// The keyed permutation of n candidates, computed one position at a time.
class KeyedOrder {
public:
    KeyedOrder(uint64_t n, const Key& orderKey);
    uint64_t Mix(uint64_t x) const;        // one application of the three rounds
    uint64_t Candidate(uint64_t p) const;  // cycle walk from position p
    unsigned Bits() const { return bits_; }

private:
    uint64_t n_, mask_;
    unsigned bits_, shift_;
    uint64_t round_[6];
};

// The 7-bit column of the position at offset k of a bit's block.
uint8_t StcColumn(uint64_t k);

// The M message bits of one code over y[0..N-1] (low bits, one byte each).
std::vector<uint8_t> StcSyndrome(const uint8_t* y, uint64_t N, uint64_t M);
// The same, cut into max(1, ceil(N / 2^20)) codes of their own.
std::vector<uint8_t> StcSegmentedSyndrome(const uint8_t* y, uint64_t N, uint64_t M);

// S(c) in bytes for c = 0..255.
uint64_t ClassBytes(unsigned c);

// Opens S(c) sealed bytes under the stream key and parses the file list;
// nothing when the stream does not open, the filling is not zeros or the
// list does not fit.
std::optional<std::vector<HiddenFile>> OpenSealed(const std::vector<uint8_t>& sealed, uint8_t cls,
                                                  const Key& streamKey);

// The whole read. Nothing means "no hidden files"; *why (when given) says
// which step stopped, for a test's message only.
std::optional<std::vector<HiddenFile>> ReadAdaptive(const CarrierSamples& s, std::string_view password,
                                                    std::string* why = nullptr);

}  // namespace tovi::format_reader
