#include "engine/carrier/Carrier.h"

#include "core/Module.h"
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

}  // namespace tovi
