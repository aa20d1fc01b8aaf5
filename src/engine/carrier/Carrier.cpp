/*
 * Gives carriers their default behaviour, that of a data area lying as plain bytes in its file
 * after the header, and makes the carrier object for a kind. Offsets here build on DataOffset, so
 * ReadHeader has to come first.
 */
#include "engine/carrier/Carrier.h"

#include <cerrno>
#include <cstring>

#include "core/Module.h"
#include "core/PosixIo.h"
#include "engine/carrier/BmpCarrier.h"
#include "engine/carrier/JpegCarrier.h"
#include "engine/carrier/PngCarrier.h"
#include "engine/carrier/WaveCarrier.h"

namespace tovi {

int64_t Carrier::ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) {
    return ReadAt(fd, out, n, DataOffset() + offset);
}

// One bit per byte of the file: 1,000 bytes give 1,000 bits, room for 125 hidden bytes.
Outcome Carrier::Capacity(int, uint64_t fileSize, uint64_t& bits) {
    bits = fileSize;
    return {};
}

bool Carrier::HoldsData(uint64_t fileSize, uint64_t bytes) const { return fileSize >= DataOffset() + bytes; }

// Reached only when a carrier does not override it; nothing is written to the output.
OutputOutcome Carrier::WriteCarrier(OutputFile&, int, const Spread&) {
    OutputOutcome o;
    o.ok = false;
    o.message = "this carrier is written as its header and data area";
    return o;
}

std::unique_ptr<Carrier> MakeCarrier(int32_t kind) {
    switch (kind) {
    case kCarrierBitmap: return std::make_unique<BmpCarrier>();
    case kCarrierWave: return std::make_unique<WaveCarrier>();
    case kCarrierPng: return std::make_unique<PngCarrier>();
    case kCarrierJpeg: return std::make_unique<JpegCarrier>();
    default: return nullptr;
    }
}

OutputOutcome Carrier::WriteHeader(int fd, OutputFile& out) const {
    if (!CopyRange(fd, 0, DataOffset(), out.Fd()))
        return {.ok = false, .error = errno, .message = std::strerror(errno)};
    return {};
}

}  // namespace tovi
