// Hiding with the modern lock through the engine: neutral records, one salt
// per hide, the real names back after unlocking, wrong passwords refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher/ModernLock.h"
#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;

namespace {

struct Kind {
    const char* label;
    int32_t kind;
    const char* ext;
};

class ModernLockCarrier : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        dir_ = TempFolder() + "/modern-engine-" + RandomName(6);
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    }
    void TearDown() override { modernlock::SetCostForTesting(std::nullopt); }
    std::string dir_;
};

TEST_P(ModernLockCarrier, RoundTripWithRealNamesAndNeutralRecords) {
    const std::string carrier = dir_ + "/c" + GetParam().ext, out = dir_ + "/o" + GetParam().ext;
    ASSERT_TRUE(WriteFile(carrier, GetParam().kind == kCarrierBitmap ? Bitmap24(1400000, 3).bytes
                                                                      : Wave(2, 16, 350000, 3).bytes));
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"годовой отчёт.txt", Noise(5000, 1)}, {"会議の議事録.pdf", Noise(70000, 2)}, {"plain.bin", Noise(10, 3)}};
    {
        ClsStegano eng;
        eng.CarrierKind(GetParam().kind);
        eng.SomeError = [](const std::string& s) { ADD_FAILURE() << s; };
        eng.ImageFile(carrier);
        int k = 0;
        for (const auto& [name, bytes] : files) {
            ASSERT_TRUE(WriteFile(dir_ + "/" + name, bytes));
            ASSERT_TRUE(eng.AddFile(dir_ + "/" + name, name, "f" + std::to_string(++k)));
        }
        eng.EncryptionAlgorithm(5);
        eng.Pwd("секретный ключ");
        eng.EncrypMe(true);
        eng.Encodeit();
        ASSERT_TRUE(eng.EncodeSucceeded());
        eng.OutputImageFile(out);
        eng.Save2File();
        ASSERT_TRUE(eng.SaveSucceeded());
    }

    ClsStegano lister;
    lister.CarrierKind(GetParam().kind);
    lister.ImageFile(out);
    std::vector<ClsStegano::HiddenEntry> entries;
    ASSERT_TRUE(lister.ListHidden(entries));
    EXPECT_EQ(lister.EncryptionAlgorithm(), 5);
    EXPECT_EQ(lister.HashAlgorithm(), 4);
    ASSERT_EQ(entries.size(), files.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].title, "locked0" + std::to_string(i + 1));
        EXPECT_EQ(entries[i].type, "dat");
    }

    ClsStegano back;
    back.CarrierKind(GetParam().kind);
    std::vector<std::string> errors;
    back.SomeError = [&](const std::string& s) { errors.push_back(s); };
    back.ImageFile(out);
    ASSERT_TRUE(back.Decodeit());
    ASSERT_TRUE(back.areLock());
    std::vector<std::string> copies;
    for (const auto& f : back) copies.push_back(f->filename);
    ASSERT_EQ(copies.size(), files.size());
    // One hide, one salt: the key was derived once.
    for (const std::string& c : copies) EXPECT_EQ(ReadFile(c).substr(20, 16), ReadFile(copies[0]).substr(20, 16));

    back.Pwd("секретный ключ!");
    EXPECT_EQ(back.UnlockedName(copies[0]), "");
    back.UnLockMe(copies[0], dir_ + "/wrong.out");
    EXPECT_FALSE(Exists(dir_ + "/wrong.out"));
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors) EXPECT_EQ(e.rfind("Wrong password, or the hidden file is damaged", 0), 0u) << e;

    back.Pwd("секретный ключ");
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(back.UnlockedName(copies[i]), files[i].first);
        const std::string dest = dir_ + "/back" + std::to_string(i);
        back.UnLockMe(copies[i], dest);
        EXPECT_EQ(ReadFile(dest), files[i].second) << files[i].first;
    }
    EXPECT_EQ(errors.size(), 2u);
    for (const std::string& c : copies) RemoveTempFile(c);
}

INSTANTIATE_TEST_SUITE_P(Carriers, ModernLockCarrier,
                         ::testing::Values(Kind{"Bmp", kCarrierBitmap, ".bmp"}, Kind{"Wav", kCarrierWave, ".wav"}),
                         [](const auto& i) { return std::string(i.param.label); });

}  // namespace
