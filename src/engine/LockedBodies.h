#pragma once
// The locked bodies of a carrier, judged from their clear headers before any
// key is derived: which lock they are, whether one hide made them, whether
// the cost they claim is one this program spends, and whether each is in
// the place it was locked for.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/Outcome.h"
#include "engine/HiddenBlock.h"

namespace tovi {

// n bytes of the block from `at` on.
using BodyReader = std::function<Outcome(uint64_t at, uint8_t* dst, size_t n)>;

// For a locked block: sets the header's cipher and hash to the modern lock's
// when its bodies are that lock's, or refuses the carrier with `damaged`
// and the reason. Other blocks pass unchanged.
Outcome CheckLockedCarrier(BlockHeader& header, const std::vector<BlockRecord>& records, const std::string& damaged,
                           const BodyReader& read);

}  // namespace tovi
