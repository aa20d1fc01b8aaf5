#include "engine/carrier/Carrier.h"

#include <cerrno>
#include <cstring>

#include "core/Module.h"
#include "core/PosixIo.h"
#include "engine/carrier/BmpCarrier.h"
#include "engine/carrier/WaveCarrier.h"

namespace tovi {

std::unique_ptr<Carrier> MakeCarrier(int32_t kind) {
    switch (kind) {
    case kCarrierBitmap: return std::make_unique<BmpCarrier>();
    case kCarrierWave: return std::make_unique<WaveCarrier>();
    default: return nullptr;
    }
}

OutputOutcome Carrier::WriteHeader(int fd, OutputFile& out) const {
    if (!CopyRange(fd, 0, DataOffset(), out.Fd()))
        return {.ok = false, .error = errno, .message = std::strerror(errno)};
    return {};
}

}  // namespace tovi
