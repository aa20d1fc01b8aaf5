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

// One carrier format for the parameterised test: `label` ends the test's name, `kind` goes to
// CarrierKind and `ext` ends the carrier file names.
struct Kind {
    const char* label;
    int32_t kind;
    const char* ext;
};

class ModernLockCarrier : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // Makes key derivation cheap. The setting lives outside the fixture, so TearDown has to
        // drop it or later tests would run with it.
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
        // The hiding engine is gone before anything is read back, so what the two engines below
        // find can only come from the saved carrier.
        ClsStegano eng;
        eng.CarrierKind(GetParam().kind);
        eng.SomeError = [](const std::string& s) { ADD_FAILURE() << s; };
        eng.ImageFile(carrier);
        int k = 0;
        for (const auto& [name, bytes] : files) {
            ASSERT_TRUE(WriteFile(dir_ + "/" + name, bytes));
            ASSERT_TRUE(eng.AddFile(dir_ + "/" + name, name, "f" + std::to_string(++k)));
        }
        // Cipher, password and lock switch are set before Encodeit, which uses them. Encodeit and
        // Save2File each report through a separate Succeeded call, checked before going on.
        eng.EncryptionAlgorithm(5);
        eng.Pwd("секретный ключ");
        eng.EncrypMe(true);
        eng.Encodeit();
        ASSERT_TRUE(eng.EncodeSucceeded());
        eng.OutputImageFile(out);
        eng.Save2File();
        ASSERT_TRUE(eng.SaveSucceeded());
    }

    // This engine is given no password: the neutral titles, the cipher and the hash can all be
    // read without one.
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

    // One extra character makes the password wrong. Asking for the name and unlocking report one
    // error each, hence the two expected below.
    back.Pwd("секретный ключ!");
    EXPECT_EQ(back.UnlockedName(copies[0]), "");
    back.UnLockMe(copies[0], dir_ + "/wrong.out");
    EXPECT_FALSE(Exists(dir_ + "/wrong.out"));
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& e : errors) EXPECT_EQ(e.rfind("Wrong password, or the hidden file is damaged", 0), 0u) << e;

    // The same engine must take the right password after a wrong one, so nothing from the failed
    // tries may stick. The error count staying at 2 shows that these calls report nothing.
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

// The last argument names the runs, so a failure ends in /Bmp or /Wav instead of an index.
// GoogleTest needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Carriers, ModernLockCarrier,
                         ::testing::Values(Kind{"Bmp", kCarrierBitmap, ".bmp"}, Kind{"Wav", kCarrierWave, ".wav"}),
                         [](const auto& i) { return std::string(i.param.label); });

// Carriers built from locked bodies the way a hostile editor would put them
// together: every one is judged from the bodies' clear headers, before any
// key is derived.
class LockedBodies : public ::testing::Test {
protected:
    void SetUp() override {
        modernlock::SetCostForTesting(modernlock::Cost{1, 64});
        dir_ = TempFolder() + "/locked-bodies-" + RandomName(6);
        ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
        // Every body locks this same file, so the tests tell bodies apart by name and place, not
        // by content.
        WriteFile(dir_ + "/in", "the content");
    }
    void TearDown() override { modernlock::SetCostForTesting(std::nullopt); }

    // Record `number` of `count`, as the engine locks it.
    Bytes Body(modernlock::KeyCache& keys, const std::string& name, uint32_t number, uint32_t count) {
        // The key cache decides the salt: calls sharing a cache act as one hide, and a second
        // cache stands for another hide. The random output name keeps calls from overwriting each
        // other.
        const std::string out = dir_ + "/body" + RandomName(6);
        EXPECT_TRUE(modernlock::Lock(dir_ + "/in", name, out, "pw", keys, false, modernlock::Place{number, count}));
        return ReadFile(out);
    }

    // A bitmap carrying these bodies under neutral records.
    std::string CarrierOf(const std::vector<Bytes>& bodies, int32_t cipher = 5, int32_t hash = 4) {
        Bytes records;
        int32_t charged = 0;
        for (size_t i = 0; i < bodies.size(); ++i) {
            // The title field is ten bytes, so the eight characters of locked01 get two spaces.
            // The fixed 0 before the digit suits up to nine bodies.
            records += FileRecord("dat", int32_t(bodies[i].size()), "locked0" + std::to_string(i + 1) + "  ",
                                  bodies[i]);
            charged += int32_t(bodies[i].size()) + 17;
        }
        const Bytes block = HiddenBlock(int32_t(bodies.size()), charged, cipher, records, -1, hash);
        // Room for eight carrier bytes per block byte, 136 more per record, and 4096 to spare.
        Carrier c = Bitmap24(uint32_t(8 * block.size() + 8 * 17 * bodies.size() + 4096), 5);
        // The block goes straight into the low bits without the engine, so a test can combine
        // bodies that no single hide would produce.
        Spread(c.bytes, c.dataOffset, block);
        const std::string path = dir_ + "/c" + RandomName(6) + ".bmp";
        EXPECT_TRUE(WriteFile(path, c.bytes));
        return path;
    }
    std::string dir_;
};

TEST_F(LockedBodies, OnlyTheBodiesOfOneHideInTheirOwnPlacesAreRead) {
    modernlock::KeyCache hide, other;
    const Bytes b1 = Body(hide, "one.txt", 1, 3), b2 = Body(hide, "two.txt", 2, 3),
                b3 = Body(hide, "three.txt", 3, 3);
    const Bytes foreign3 = Body(other, "three.txt", 3, 3);   // another hide: another salt
    Bytes costlier3 = b3;   // same salt, another cost
    // Offset 12 holds the pass count in the clear header: the body was locked with 1 and now
    // claims 2.
    Set32(costlier3, 12, 2);
    // Locked as number 1 of 1, so its place is right and there is no other salt to disagree with.
    // Only the cost can refuse it.
    Bytes tooCostly = Body(other, "one.txt", 1, 1);
    Set32(tooCostly, 12, 64);   // accepted by earlier releases
    Bytes tooMuchMemory = tooCostly;
    // Passes go back to 1 so that memory alone is too high: offset 16 counts KiB, and 1024 * 1024
    // KiB is 1 GiB. The two limits are separate, since one pass over 1 GiB is less work than 12
    // over 256 MiB.
    Set32(tooMuchMemory, 12, 1);
    Set32(tooMuchMemory, 16, 1024 * 1024);
    struct Case {
        const char* what;
        std::vector<Bytes> bodies;
        int32_t cipher;
        bool read;
        const char* says;
    };
    // Each body carries its own number and the total, and both must match the block. In {b1, b3}
    // the second record says 3. In {b1, b2} the numbers fit, but the bodies say there are three
    // and the block holds two.
    const std::vector<Case> cases = {
        {"one hide, in order", {b1, b2, b3}, 5, true, ""},
        {"salts disagree", {b1, b2, foreign3}, 5, false, "do not share one salt and one cost"},
        {"costs disagree", {b1, b2, costlier3}, 5, false, "do not share one salt and one cost"},
        {"64 passes", {tooCostly}, 5, false, "more than the 12 passes over 256 MiB"},
        {"1 GiB", {tooMuchMemory}, 5, false, "more than the 12 passes over 256 MiB"},
        {"a body dropped", {b1, b3}, 5, false, "not in the place it was hidden in"},
        {"the last body dropped", {b1, b2}, 5, false, "not in the place it was hidden in"},
        {"a body repeated", {b1, b1, b3}, 5, false, "not in the place it was hidden in"},
        {"two bodies swapped", {b2, b1, b3}, 5, false, "not in the place it was hidden in"},
        {"a body that is no lock", {b1, Noise(2000, 1), b3}, 5, false, "damaged"},
        {"the header says RC4", {b1, b2, b3}, 1, true, ""},
    };
    for (const Case& c : cases) {
        // The RC4 case also gets hash 2, so nothing in the block header points to the modern lock
        // and only the bodies can.
        const std::string carrier = CarrierOf(c.bodies, c.cipher, c.cipher == 5 ? 4 : 2);
        std::vector<std::string> errors;
        ClsStegano lister;
        lister.CarrierKind(kCarrierBitmap);
        lister.SomeError = [&](const std::string& e) { errors.push_back(e); };
        lister.ImageFile(carrier);
        std::vector<ClsStegano::HiddenEntry> entries;
        EXPECT_EQ(lister.ListHidden(entries), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(lister.EncryptionAlgorithm(), 5) << c.what << ": a body with the magic is the modern lock";
            EXPECT_EQ(lister.HashAlgorithm(), 4) << c.what;
        } else if (errors.size() != 1) {
            // Handled apart because errors[0] below would be out of range without a message.
            ADD_FAILURE() << c.what << ": " << errors.size() << " messages instead of one";
        } else {
            EXPECT_NE(errors[0].find(c.says), std::string::npos) << c.what << ": " << errors[0];
        }

        ClsStegano back;
        back.CarrierKind(kCarrierBitmap);
        back.SomeError = [&](const std::string& e) { errors.push_back(e); };
        back.ImageFile(carrier);
        EXPECT_EQ(back.Decodeit(), c.read) << c.what;
        if (!c.read) {
            EXPECT_EQ(back.begin(), back.end()) << c.what << ": nothing is unpacked";
            continue;
        }
        back.Pwd("pw");
        std::vector<std::string> names;
        for (const auto& f : back) {
            // The name is read through the copy's path, so the copy is removed only afterwards.
            names.push_back(back.UnlockedName(f->filename));
            RemoveTempFile(f->filename);
        }
        // Both readable cases hold b1, b2 and b3, so one expected list serves them.
        EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt", "three.txt"})) << c.what;
    }
}

// A body whose name travelled empty is saved under its neutral name, and the
// user is told.
TEST_F(LockedBodies, AnEmptyInnerNameFallsBackToTheNeutralName) {
    modernlock::KeyCache hide;
    const Bytes b1 = Body(hide, "one.txt", 1, 2), b2 = Body(hide, "", 2, 2);
    const std::string carrier = CarrierOf({b1, b2});
    std::vector<std::string> errors;
    ClsStegano back;
    back.CarrierKind(kCarrierBitmap);
    back.SomeError = [&](const std::string& e) { errors.push_back(e); };
    back.ImageFile(carrier);
    ASSERT_TRUE(back.Decodeit());
    back.Pwd("pw");
    std::vector<std::string> names, copies;
    for (const auto& f : back) {
        copies.push_back(f->filename);
        names.push_back(back.UnlockedName(f->filename));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"one.txt", "locked02.dat"}));
    // The fallback name is returned and the missing one still reported, exactly once.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("locked02.dat carries no name"), std::string::npos) << errors[0];
    ASSERT_EQ(copies.size(), 2u);
    // The empty name does not affect the content, which still unlocks. The copies are removed last
    // because this call reads one of them.
    back.UnLockMe(copies[1], dir_ + "/saved");
    EXPECT_EQ(ReadFile(dir_ + "/saved"), "the content");
    for (const std::string& c : copies) RemoveTempFile(c);
}

}  // namespace
