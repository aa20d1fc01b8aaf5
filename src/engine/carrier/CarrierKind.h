#pragma once
// The one place that decides what kind of carrier a file is.
#include <cstdint>
#include <string>

#include "core/Module.h"

namespace tovi {

// Kind from the file's name: ".bmp" is a bitmap, ".wav" a wave, ".png" a PNG
// picture, in any letter case; anything else is kCarrierNone.
int32_t CarrierKindOfName(const std::string& path);

// Kind of the file at `path`: a file that starts with the PNG signature is a
// PNG picture whatever its name (hiding in it as a bitmap or a sound would
// ruin it); any other file is of the kind its name says.
int32_t CarrierKindOf(const std::string& path);

}  // namespace tovi
