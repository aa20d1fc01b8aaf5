#pragma once
// A reader of the first stealth layout (Hamming blocks over keyed picks of
// stretches), sharing the carrier samples and the sealed file list with the
// adaptive reader. It checks the samples this folder forms against carriers
// the program hides into with that layout.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AdaptiveReader.h"

namespace tovi::format_reader {

// S(c) of the first layout for c = 0..127.
uint64_t FirstClassBytes(unsigned c);

std::optional<std::vector<HiddenFile>> ReadFirstStealth(const CarrierSamples& s, std::string_view password,
                                                        std::string* why = nullptr);

}  // namespace tovi::format_reader
