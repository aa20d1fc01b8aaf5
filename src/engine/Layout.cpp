#include "engine/Layout.h"

#include <algorithm>

#include "cipher/Algorithms.h"
#include "engine/AdaptiveCarrier.h"
#include "engine/StealthCarrier.h"

namespace tovi {

const std::vector<KeyedLayout>& KeyedLayouts() {
    static const std::vector<KeyedLayout> rows = {
        // Pictures, sounds and JPEG photographs hide with content-adaptive costs.
        {algorithms::kStealth,
         {kCarrierBitmap, kCarrierPng, kCarrierWave, kCarrierJpeg},
         [](const LayoutContext& c) -> std::unique_ptr<Layout> { return std::make_unique<AdaptiveCarrierLayout>(c); },
         AdaptiveLook},
        // The first stealth layout: carriers of every kind made with it are
        // still read, and carriers too large for the adaptive one hide in it.
        {algorithms::kStealth,
         {},
         [](const LayoutContext& c) -> std::unique_ptr<Layout> { return std::make_unique<StealthCarrierLayout>(c); },
         StealthLook},
    };
    return rows;
}

bool KeyedLayout::Serves(int32_t kind) const {
    return kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

const KeyedLayout* KeyedLayoutFor(int32_t cipher, int32_t kind) {
    for (const KeyedLayout& row : KeyedLayouts())
        if (row.cipher == cipher && row.Serves(kind)) return &row;
    return nullptr;
}

}  // namespace tovi
