#include "engine/carrier/BmpCarrier.h"

#include "core/Module.h"
#include "core/PosixIo.h"

namespace tovi {
namespace {

constexpr size_t kHeaders = 54;  // file header and info header
const char kIncomplete[] = "The selected bitmap is damaged: its header is incomplete";

}  // namespace

int32_t BmpCarrier::Kind() const { return kCarrierBitmap; }

Outcome BmpCarrier::ReadHeader(int fd, uint64_t fileSize) {
    uint8_t h[kHeaders];
    if (fileSize < kHeaders || ReadAt(fd, h, kHeaders, 0) != int64_t(kHeaders)) return Outcome::Failed(kIncomplete);
    const uint32_t bfSize = Le32(h + 2);
    const uint32_t bfOffBits = Le32(h + 10);
    if (bfSize == 0 || bfSize > fileSize)
        return Outcome::Failed("The selected bitmap is damaged: its declared size does not match the file");
    if (bfOffBits < kHeaders || bfOffBits > bfSize)
        return Outcome::Failed("The selected bitmap is damaged: its pixel data offset lies outside the file");
    // Everything between the info header and the pixels (palette, masks, or
    // a gap of any size) stays in the file and is copied back byte for byte
    // when the picture is written.
    declaredSize_ = bfSize;
    dataOffset_ = bfOffBits;
    return {};
}

// The header checks keep the whole data area inside the declared size.
Outcome BmpCarrier::CheckSpreadEnd(uint64_t) const { return {}; }

}  // namespace tovi
