// The one extraction path: entries listed, named and written from the
// carrier, with outcomes instead of events; and the modern lock read through
// a reader, its name without its body.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "cipher/ModernLock.h"
#include "core/CodePage.h"
#include "engine/Extraction.h"
#include "support/Carriers.h"

using namespace tovi;
using namespace tovi::testing;
using Kind = ExtractOutcome::Kind;

namespace {

struct CheapKeys {
    CheapKeys() { modernlock::SetCostForTesting(modernlock::Cost{1, 64}); }
    ~CheapKeys() { modernlock::SetCostForTesting(std::nullopt); }
};

// Hides `files` in a fresh bitmap with the cipher at `enc` and `pwd`; the carrier's path.
std::string HideLocked(const std::string& dir, const std::vector<std::pair<std::string, Bytes>>& files, int enc,
                       const std::string& pwd) {
    const std::string in = dir + "/in.bmp", out = dir + "/out.bmp";
    if (!WriteFile(in, Bitmap24(1400000, 5).bytes)) return {};
    std::vector<std::string> paths;
    for (const auto& [name, bytes] : files) {
        if (!WriteFile(dir + "/" + name, bytes)) return {};
        paths.push_back(dir + "/" + name);
    }
    Harness h(kCarrierBitmap);
    const bool hidden = Hide(h, in, paths, out, {.password = pwd, .cipher = enc});
    for (const auto& f : h.eng) RemoveTempFile(f->filename);
    return hidden && h.errors.empty() ? out : std::string();
}

}  // namespace

TEST(Extraction, ModernLockNameIsReadWithoutTheBody) {
    CheapKeys cheap;
    const std::string dir = Scratch("lock-reader");
    const Bytes body = Noise(300000, 4);
    ASSERT_TRUE(WriteFile(dir + "/plain", body));
    modernlock::KeyCache keys;
    ASSERT_TRUE(modernlock::Lock(dir + "/plain", "отчёт.pdf", dir + "/locked", "pw", keys, true));
    const Bytes locked = ReadFile(dir + "/locked");

    // A reader over the locked bytes that counts what it gives.
    size_t at = 0, asked = 0;
    const modernlock::LockedReader read = [&](uint8_t* dst, size_t n) {
        asked += n;
        errno = 0;
        if (n > locked.size() - at) return false;
        std::memcpy(dst, locked.data() + at, n);
        at += n;
        return true;
    };
    std::string name;
    uint64_t size = 0;
    modernlock::KeyCache fresh;
    ASSERT_TRUE(modernlock::PeekName(read, "pw", fresh, name, size));
    EXPECT_EQ(name, "отчёт.pdf");
    EXPECT_EQ(size, body.size());
    // The header and the sealed name message, not one chunk of the body.
    EXPECT_LE(asked, modernlock::kHeaderBytes + modernlock::kNameAreaBytes + 17);

    at = asked = 0;
    EXPECT_EQ(modernlock::PeekName(read, "wrong", fresh, name, size).failure, modernlock::Failure::kWrongOrDamaged);

    at = 0;
    std::string inner;
    ASSERT_TRUE(modernlock::Unlock(read, int64_t(locked.size()), dir + "/back", "pw", fresh, true, &inner));
    EXPECT_EQ(ReadFile(dir + "/back"), body);
    EXPECT_EQ(inner, "отчёт.pdf");
    // Bytes that end early are damaged, and nothing is written.
    at = 0;
    EXPECT_FALSE(modernlock::Unlock(read, int64_t(locked.size()) + 1, dir + "/short", "pw", fresh, true));
    EXPECT_FALSE(Exists(dir + "/short"));
}

TEST(Extraction, ModernCarrierGivesRealNamesAndOutcomes) {
    CheapKeys cheap;
    const std::string dir = Scratch("extraction-modern");
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"годовой отчёт.txt", Noise(5000, 1)}, {"plain.bin", Noise(70000, 2)}, {"plain.bin.x", Noise(10, 3)}};
    const std::string carrier = HideLocked(dir, files, 5, "ключ");
    ASSERT_FALSE(carrier.empty());

    Harness h(kCarrierBitmap);
    h.eng.ImageFile(carrier);
    Extraction x(h.eng);
    std::vector<ClsStegano::HiddenEntry> entries;
    const Found found = x.Find("", entries);
    ASSERT_EQ(found.kind, Found::Kind::kVisibleBlock) << found.why;
    ASSERT_EQ(entries.size(), files.size());
    EXPECT_TRUE(x.Locked());
    EXPECT_TRUE(x.Modern());

    ExtractOutcome failure;
    std::vector<std::string> notes;
    EXPECT_EQ(x.Names(entries, "", failure, notes),
              (std::vector<std::string>{"locked01.dat", "locked02.dat", "locked03.dat"}));
    EXPECT_EQ(x.Names(entries, "ключ", failure, notes),
              (std::vector<std::string>{"годовой отчёт.txt", "plain.bin", "plain.bin.x"}));
    EXPECT_TRUE(failure.Written());
    EXPECT_EQ(x.Names(entries, "ключ!", failure, notes), (std::vector<std::string>{"", "", ""}));
    EXPECT_EQ(failure.kind, Kind::kWrongPassword);
    EXPECT_EQ(notes, std::vector<std::string>(3));

    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string dest = dir + "/out" + std::to_string(i);
        const ExtractOutcome wrong = x.Write(entries[i], "ключ!", dest, false);
        EXPECT_EQ(wrong.kind, Kind::kWrongPassword);
        EXPECT_EQ(wrong.message.rfind("Wrong password, or the hidden file is damaged", 0), 0u) << wrong.message;
        EXPECT_FALSE(Exists(dest));
        EXPECT_EQ(x.Write(entries[i], "ключ", dest, false).kind, Kind::kWritten);
        EXPECT_EQ(ReadFile(dest), files[i].second);
        // An existing file is kept unless the caller allows replacing it.
        const ExtractOutcome again = x.Write(entries[i], "ключ", dest, false);
        EXPECT_EQ(again.kind, Kind::kCannotWrite);
        EXPECT_EQ(again.error, EEXIST);
        // Without the password the stored bytes, as the carrier holds them.
        const std::string stored = dest + ".stored";
        EXPECT_EQ(x.Write(entries[i], "", stored, false).kind, Kind::kWritten);
        Bytes expected(size_t(entries[i].length), '\0');
        ASSERT_TRUE(h.eng.ReadHidden(entries[i], 0, reinterpret_cast<uint8_t*>(expected.data()), expected.size()));
        EXPECT_EQ(ReadFile(stored), expected);
        EXPECT_TRUE(modernlock::LooksLocked(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()));
    }
    // Every outcome came back as a value: nothing reached the engine's listeners.
    EXPECT_TRUE(h.errors.empty()) << h.errors[0];
}

TEST(Extraction, ClassicCiphersSayWhatTheyCanTell) {
    const std::string dir = Scratch("extraction-classic");
    const Bytes body = Noise(5000, 7);
    struct Case {
        int enc;
        Kind right;  // writing with the right password
        Kind wrong;  // and with a wrong one
    };
    const std::vector<Case> cases = {
        {0, Kind::kWritten, Kind::kWrongPassword},       // a block cipher checks its padding
        {1, Kind::kCannotTell, Kind::kCannotTell},       // a stream cipher never can
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enc);
        const std::string sub = dir + "/" + std::to_string(c.enc);
        ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
        const std::string carrier = HideLocked(sub, {{"a.txt", body}}, c.enc, "pass");
        ASSERT_FALSE(carrier.empty());
        Harness h(kCarrierBitmap);
        h.eng.ImageFile(carrier);
        Extraction x(h.eng);
        std::vector<ClsStegano::HiddenEntry> entries;
        const Found found = x.Find("", entries);
        ASSERT_EQ(found.kind, Found::Kind::kVisibleBlock) << found.why;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(x.Modern());
        ExtractOutcome failure;
        std::vector<std::string> notes;
        EXPECT_EQ(x.Names(entries, "pass", failure, notes), std::vector<std::string>{"a.txt"});

        const ExtractOutcome right = x.Write(entries[0], "pass", sub + "/right", false);
        EXPECT_EQ(right.kind, c.right) << right.message;
        EXPECT_EQ(ReadFile(sub + "/right"), body);
        const ExtractOutcome wrong = x.Write(entries[0], "other", sub + "/wrong", false);
        EXPECT_EQ(wrong.kind, c.wrong) << wrong.message;
        EXPECT_EQ(Exists(sub + "/wrong"), c.wrong == Kind::kCannotTell);
        EXPECT_TRUE(h.errors.empty()) << h.errors[0];
    }
}

// What a carrier holds comes back as a kind: a clean carrier is nothing,
// with or without a password, and only a carrier that cannot be read
// carries a reason, the engine's.
TEST(Extraction, FindSaysWhatTheCarrierHoldsAsAKind) {
    const std::string dir = Scratch("extraction-none");
    ASSERT_TRUE(WriteFile(dir + "/clean.bmp", Bitmap24(4000, 2).bytes));
    const std::string locked = HideLocked(dir, {{"a.txt", Noise(3000, 4)}}, 5, "pw");
    ASSERT_FALSE(locked.empty());
    Bytes cut = ReadFile(locked);
    cut.resize(cut.size() - 5000);   // shorter than the bitmap says it is
    ASSERT_TRUE(WriteFile(dir + "/cut.bmp", cut));
    const struct Case {
        std::string carrier, password;
        Found::Kind kind;
        std::string why;
    } cases[] = {
        {"clean.bmp", "", Found::Kind::kNothing, ""},
        {"clean.bmp", "pw", Found::Kind::kNothing, ""},
        {"missing.bmp", "", Found::Kind::kFailed, "Cannot open the selected image: No such file or directory"},
        // A carrier that cannot be read is not looked into with the password.
        {"cut.bmp", "pw", Found::Kind::kFailed,
         "The selected bitmap is damaged: its declared size does not match the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.carrier + " '" + c.password + "'");
        Harness h(kCarrierBitmap);
        h.eng.ImageFile(dir + "/" + c.carrier);
        h.errors.clear();
        Extraction x(h.eng);
        std::vector<ClsStegano::HiddenEntry> entries;
        const Found found = x.Find(c.password, entries);
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.why, c.why);
        EXPECT_TRUE(entries.empty());
        EXPECT_FALSE(x.Stealth());
        EXPECT_TRUE(h.errors.empty()) << h.errors[0];
    }
}
