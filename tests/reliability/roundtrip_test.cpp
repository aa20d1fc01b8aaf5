// Whatever carrier the engine accepts for hiding, it must find the hidden
// files in its own output again.
#include <gtest/gtest.h>

#include <string>

#include "Harness.h"
#include "engine/ClsStegano.h"

using namespace rel;
using namespace tovi::testing;

namespace {

// A sound whose "data" chunk (2000 bytes) is followed by a 500-byte LIST
// chunk. A 240-byte file makes a 286-byte block, 2288 carrier bytes: more
// than the data chunk, so hiding it would rewrite the LIST chunk's header.
// A 200-byte file makes a 246-byte block (1968 bytes), which fits.
TEST(WaveRoundTrip, BlockNeverSpillsIntoTheChunksAfterTheSoundData) {
    const std::string work = Scratch("wavetrip");
    const std::string carrier = work + "/c.wav", out = work + "/o.wav";
    ASSERT_TRUE(WriteFile(carrier, Wave(1, 8, 2000, 5, {}, RiffChunk("LIST", "INFO" + Bytes(496, '\0'))).bytes));
    for (size_t size : {size_t(200), size_t(240)}) {
        SCOPED_TRACE(size);
        const std::string secret = work + "/s" + std::to_string(size) + ".bin";
        const Bytes content = Noise(size, 8);
        ASSERT_TRUE(WriteFile(secret, content));
        std::remove(out.c_str());

        const int32_t carrierKind = tovi::kCarrierWave;
        tovi::ClsStegano eng;
        eng.CarrierKind(carrierKind);
        std::vector<std::string> errors;
        eng.SomeError = [&](const std::string& s) { errors.push_back(s); };
        eng.ImageFile(carrier);
        ASSERT_TRUE(eng.AddFile(secret, "s", "s"));
        eng.Encodeit();
        if (!eng.EncodeSucceeded()) {
            // Refusing is sound, with a message and no output.
            EXPECT_EQ(size, 240u);
            EXPECT_FALSE(errors.empty());
            eng.OutputImageFile(out);
            eng.Save2File();
            EXPECT_FALSE(Exists(out));
            continue;
        }
        eng.OutputImageFile(out);
        eng.Save2File();
        ASSERT_TRUE(eng.SaveSucceeded());
        tovi::ClsStegano back;
        back.CarrierKind(carrierKind);
        back.SomeError = [&](const std::string& s) { ADD_FAILURE() << "reading the output back: " << s; };
        back.ImageFile(out);
        ASSERT_TRUE(back.Decodeit());
        ASSERT_EQ(back.FilesAdded(), 1);
        EXPECT_TRUE(ReadFile((*back.begin())->filename) == content);
    }
}

}  // namespace
