#include "engine/carrier/CarrierKind.h"

namespace tovi {

int32_t CarrierKindOfName(const std::string& path) {
    if (path.size() < 4) return kCarrierNone;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == ".bmp") return kCarrierBitmap;
    if (ext == ".wav") return kCarrierWave;
    return kCarrierNone;
}

}  // namespace tovi
