#include "engine/carrier/CarrierKind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/PosixIo.h"

namespace tovi {

int32_t CarrierKindOfName(const std::string& path) {
    if (path.size() < 4) return kCarrierNone;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == ".bmp") return kCarrierBitmap;
    if (ext == ".wav") return kCarrierWave;
    if (ext == ".png") return kCarrierPng;
    return kCarrierNone;
}

int32_t CarrierKindOf(const std::string& path) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Non-blocking, so that a FIFO given as a carrier does not hang here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        uint8_t head[8] = {};
        const bool png = ReadAt(fd, head, sizeof head, 0) == int64_t(sizeof head) &&
                         std::memcmp(head, kPngSignature, sizeof head) == 0;
        ::close(fd);
        if (png) return kCarrierPng;
    }
    return CarrierKindOfName(path);
}

}  // namespace tovi
