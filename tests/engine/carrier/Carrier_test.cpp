// The one decision of the carrier kind: from the file's name to the reader
// and writer of that kind.
#include <gtest/gtest.h>

#include <vector>

#include "core/Module.h"
#include "engine/carrier/Carrier.h"
#include "engine/carrier/CarrierKind.h"

using namespace tovi;

TEST(Carrier, KindFromTheNameChoosesTheReader) {
    struct Case {
        const char* name;
        int32_t kind;
    };
    const std::vector<Case> cases = {
        {"/home/u/picture.bmp", kCarrierBitmap},
        {"PICTURE.BMP", kCarrierBitmap},
        {"a.Bmp", kCarrierBitmap},
        {"song.wav", kCarrierWave},
        {"/tmp/x/SONG.WAV", kCarrierWave},
        {".wav", kCarrierWave},
        {"song.wave", kCarrierNone},
        {"picture.bmp.txt", kCarrierNone},
        {"bmp", kCarrierNone},
        {"photo.jpg", kCarrierNone},
        {"", kCarrierNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CarrierKindOfName(c.name), c.kind);
        std::unique_ptr<Carrier> carrier = MakeCarrier(CarrierKindOfName(c.name));
        if (c.kind == kCarrierNone) {
            EXPECT_EQ(carrier, nullptr);
        } else {
            ASSERT_NE(carrier, nullptr);
            EXPECT_EQ(carrier->Kind(), c.kind);
        }
    }
}
