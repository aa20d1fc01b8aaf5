// The JPEG carrier through the engine: the stealth layout on photographs
// (files back byte for byte, every change a single step of an AC
// coefficient, nothing found with another password), and writes that start
// from the carrier each time for both layouts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/EngineHarness.h"
#include "cipher/Algorithms.h"
#include "cipher/ModernLock.h"
#include "core/OutputFile.h"
#include "engine/Extraction.h"
#include "engine/carrier/JpegCarrier.h"
#include "engine/carrier/JpegCoefficients.h"
#include "support/JpegPlanes.h"
#include "support/Jpegs.h"

using namespace tovi;
using namespace tovi::testing;

namespace {

struct CheapKeys {
    CheapKeys() { modernlock::SetCostForTesting(modernlock::Cost{1, 64}); }
    ~CheapKeys() { modernlock::SetCostForTesting(std::nullopt); }
};

std::vector<int16_t> UsableValues(const Bytes& jpeg) {
    JpegCoefficients j;
    EXPECT_TRUE(j.Read(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
    std::vector<int16_t> v;
    for (auto c = j.Usable(); c.Next();) v.push_back(c.Value());
    return v;
}

// Hides `payload` in the carrier at `in` with `cipher` (and `pwd`), saving
// twice; the engine's errors.
std::vector<std::string> HideTwice(const std::string& dir, const std::string& in, int cipher, const std::string& pwd,
                                   const Bytes& payload, const std::string& out1, const std::string& out2) {
    Harness h(kCarrierJpeg);
    h.eng.ImageFile(in);
    EXPECT_TRUE(WriteFile(dir + "/payload.bin", payload));
    EXPECT_TRUE(h.eng.AddFile(dir + "/payload.bin", "payload.bin", "k1"));
    if (!pwd.empty()) {
        h.eng.EncrypMe(true);
        h.eng.EncryptionAlgorithm(cipher);
        h.eng.Pwd(pwd);
    }
    h.eng.Encodeit();
    if (h.eng.EncodeSucceeded())
        for (const std::string& out : {out1, out2}) {
            h.eng.OutputImageFile(out);
            h.eng.Save2File();
            EXPECT_TRUE(h.eng.SaveSucceeded());
        }
    return h.errors;
}

// What the stealth layout finds in `carrier` with `pwd`, written into `dest`.
std::vector<Bytes> Look(const std::string& carrier, const std::string& pwd, const std::string& dest) {
    Harness h(kCarrierJpeg);
    h.eng.ImageFile(carrier);
    Extraction x(h.eng);
    std::vector<ClsStegano::HiddenEntry> entries;
    std::vector<Bytes> got;
    if (x.Find(pwd, entries).kind != Found::Kind::kKeyed) return got;
    ExtractOutcome failure;
    std::vector<std::string> notes;
    const std::vector<std::string> names = x.Names(entries, pwd, failure, notes);
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_TRUE(x.Write(entries[i], pwd, dest + "/" + names[i], false).Written());
        got.push_back(ReadFile(dest + "/" + names[i]));
    }
    return got;
}

}  // namespace

// The stealth layout on a sequential and a progressive photograph: the file
// comes back, only AC coefficients moved and each by at most one step, the
// picture keeps its structure, and another password finds nothing.
TEST(JpegCarrier, StealthRoundTripsBySingleSteps) {
    CheapKeys cheap;
    const std::string dir = Scratch("jpegstealth");
    const Bytes ladybird = ReadFile(Photo("LadyBird.jpg"));
    ASSERT_FALSE(ladybird.empty()) << "mate-backgrounds is missing";
    struct Case {
        const char* name;
        Bytes jpeg;
    };
    const std::vector<Case> cases = {
        {"sequential", SmallCopy(ladybird, {.scaleDenom = 2, .quality = 92})},
        {"progressive", SmallCopy(ladybird, {.scaleDenom = 2, .quality = 92, .progressive = true})},
    };
    const Bytes payload = Noise(1000, 91);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "/in.jpg", out = dir + "/out.jpg", again = dir + "/again.jpg";
        ASSERT_TRUE(WriteFile(in, c.jpeg));
        const auto errors = HideTwice(dir, in, algorithms::kStealth, "right horse", payload, out, again);
        ASSERT_TRUE(errors.empty()) << errors[0];
        const Bytes written = ReadFile(out);
        EXPECT_EQ(ReadFile(again), written) << "a second save wrote other bytes";
        EXPECT_EQ(Segments(written).size(), Segments(c.jpeg).size());

        const CoefficientPicture before = ReadCoefficients(c.jpeg), after = ReadCoefficients(written);
        ASSERT_EQ(after.components.size(), before.components.size());
        size_t changed = 0;
        for (size_t ci = 0; ci < before.components.size(); ++ci) {
            const std::vector<int16_t>& b = before.components[ci].coefficients;
            const std::vector<int16_t>& a = after.components[ci].coefficients;
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < b.size(); ++i) {
                if (a[i] == b[i]) continue;
                ++changed;
                EXPECT_NE(i % 64, 0u) << "a DC coefficient moved";
                EXPECT_EQ(std::abs(a[i] - b[i]), 1) << i;
            }
        }
        EXPECT_GT(changed, 100u);
        EXPECT_LT(changed, payload.size() * 8) << "no fewer changes than bits";

        const std::string found = dir + "/found";
        ASSERT_EQ(std::system(("rm -rf '" + found + "' && mkdir '" + found + "'").c_str()), 0);
        EXPECT_EQ(Look(out, "right horse", found), std::vector<Bytes>{payload});
        EXPECT_TRUE(Look(out, "wrong horse", found).empty());
        EXPECT_TRUE(Look(in, "right horse", found).empty());
    }
}

// The visible block: a second save writes the same bytes (the coefficients
// go back after each write), and a carrier saved without any change to its
// bits comes out with the same coefficients.
TEST(JpegCarrier, EverySaveStartsFromTheCarrier) {
    const std::string dir = Scratch("jpegsaves");
    const Bytes photo = SmallCopy(ReadFile(Photo("Wood.jpg")), {.scaleDenom = 2});
    const std::string in = dir + "/in.jpg", out = dir + "/out.jpg", again = dir + "/again.jpg";
    ASSERT_TRUE(WriteFile(in, photo));
    const auto errors = HideTwice(dir, in, 0, "", Noise(2000, 92), out, again);
    ASSERT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(ReadFile(again), ReadFile(out));
    const std::vector<int16_t> before = UsableValues(photo), after = UsableValues(ReadFile(out));
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_GT(changed, 2000u * 8 / 3);
    EXPECT_LT(changed, (2000u + 29 + 17) * 8);
}

// The samples the stealth layout gets are the usable coefficients in the
// data area's order, each with the direction that keeps it usable: 2 only
// up, -2 only down, any other free; the range is that of AC coefficients.
TEST(JpegCarrier, StealthSamplesAndTheirUses) {
    const std::string dir = Scratch("jpeguses");
    const Bytes photo = SmallCopy(ReadFile(Photo("Storm.jpg")), {.scaleDenom = 2, .quality = 95});
    ASSERT_TRUE(WriteFile(dir + "/in.jpg", photo));
    const int fd = ::open((dir + "/in.jpg").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    JpegCarrier c;
    ASSERT_TRUE(c.ReadHeader(fd, photo.size()));
    EXPECT_EQ(c.StealthProblem(), "");
    EXPECT_EQ(c.StealthRange().lo, -1023);
    EXPECT_EQ(c.StealthRange().hi, 1023);
    uint64_t usable = 0;
    ASSERT_TRUE(c.CountStealth(fd, usable));
    std::vector<int16_t> values;
    std::vector<uint8_t> uses;
    ASSERT_TRUE(c.ReadStealth(fd, [&](const int32_t* v, const uint8_t* u, size_t n) {
        EXPECT_NE(u, nullptr);
        values.insert(values.end(), v, v + n);
        if (u) uses.insert(uses.end(), u, u + n);
        return true;
    }));
    ::close(fd);
    EXPECT_EQ(values, UsableValues(photo));
    ASSERT_EQ(uses.size(), usable);
    size_t up = 0, down = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t want = values[i] == 2 ? kUpOnly : values[i] == -2 ? kDownOnly : kFree;
        EXPECT_EQ(uses[i], want) << "coefficient " << values[i];
        up += uses[i] == kUpOnly;
        down += uses[i] == kDownOnly;
    }
    EXPECT_GT(up, 100u);
    EXPECT_GT(down, 100u);
}

// A carrier read once is not read again for the next command on the same
// file, but a file rewritten in place with the same size and time (as a
// copy that keeps times, or within the clock's tick) is read anew: its
// written copy carries its own bytes.
TEST(JpegCarrier, ARewrittenFileIsReadAgain) {
    const std::string dir = Scratch("jpegreread");
    const Bytes photo = SmallCopy(ReadFile(Photo("Wood.jpg")), {.scaleDenom = 8});
    const std::string path = dir + "/in.jpg";
    for (const char* trailer : {"first", "other"}) {
        SCOPED_TRACE(trailer);
        const Bytes bytes = photo + trailer;
        const int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);   // the same file each time
        ASSERT_GE(w, 0);
        ASSERT_EQ(::write(w, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(::futimens(w, times), 0);
        ::close(w);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        JpegCarrier c;
        ASSERT_TRUE(c.ReadHeader(fd, photo.size() + 5));
        OutputFile out;
        ASSERT_TRUE(out.Open(dir + "/out.jpg", {.replace = true}));
        ASSERT_TRUE(c.WriteCarrier(out, fd, [](uint8_t*, uint64_t, size_t) {}));
        ASSERT_TRUE(out.Commit());
        ::close(fd);
        const Bytes written = ReadFile(dir + "/out.jpg");
        EXPECT_EQ(written.substr(written.size() - 5), trailer);
    }
}
