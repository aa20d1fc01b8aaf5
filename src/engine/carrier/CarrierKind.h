#pragma once
// The one place that decides what kind of carrier a file is.
#include <cstdint>
#include <string>

#include "core/Module.h"

namespace tovi {

// Kind from the file's name: ".bmp" is a bitmap, ".wav" a wave, in any letter
// case; anything else is kCarrierNone.
int32_t CarrierKindOfName(const std::string& path);

}  // namespace tovi
