#include "engine/Layout.h"

#include "cipher/Algorithms.h"
#include "engine/StealthCarrier.h"

namespace tovi {

const std::vector<KeyedLayout>& KeyedLayouts() {
    static const std::vector<KeyedLayout> rows = {
        {algorithms::kStealth, [](const LayoutContext& c) -> std::unique_ptr<Layout> {
             return std::make_unique<StealthCarrierLayout>(c);
         }, StealthLook},
    };
    return rows;
}

const KeyedLayout* KeyedLayoutFor(int32_t cipher) {
    for (const KeyedLayout& row : KeyedLayouts())
        if (row.cipher == cipher) return &row;
    return nullptr;
}

}  // namespace tovi
