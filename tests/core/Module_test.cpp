// The helper module: file helpers, the private temporary folder, random
// names, bit groups and the message pump seam.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/Module.h"
#include "core/PumpThrottle.h"

using namespace tovi;

TEST(Module, FileHelpers) {
    std::string path = CreateTempFile("probe", ".txt");
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(GetShortName(path), path);
    EXPECT_EQ(GetFileTitle(path), "probe.txt");
    EXPECT_EQ(GetDisplayName(path), "probe.txt");
    EXPECT_FALSE(FileExists(TempFolder()));  // a folder is not a file
    EXPECT_FALSE(FileExists(path + ".missing"));
    EXPECT_EQ(GetDisplayName(path + ".missing"), "");
    std::remove(path.c_str());
}

TEST(Module, TempFolderIsPrivateAndNamesNeverCollide) {
    std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions; 0700
    // gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(TempFolder(), folder);
    // Order matters here: the first request gets the plain name same.enc, and the second, finding
    // it taken, gets same_ plus more before the extension. A same.enc left in the folder by
    // another test would break the title check on a, hence the removals at the end.
    std::string a = CreateTempFile("same", ".enc");
    std::string b = CreateTempFile("same", ".enc");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(GetFileTitle(a), "same.enc");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(b.rfind(folder + "/same_", 0), 0u);
    EXPECT_EQ(b.substr(b.size() - 4), ".enc");
    // Hostile names stay one component inside the folder.
    for (const std::string& stem : std::vector<std::string>{"../../etc/passwd", "..", "", std::string("a\0b\n", 4)}) {
        std::string p = CreateTempFile(stem, "");
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.rfind(folder + "/", 0), 0u);
        std::string name = p.substr(folder.size() + 1);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
        EXPECT_NE(name, ".");
        // The cast keeps bytes above 0x7F from comparing as negative where char is signed. The
        // stem with an embedded NUL and a newline (0 and 10) puts this limit to the test.
        for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
        std::remove(p.c_str());
    }
    // Common file systems limit a name to 255 bytes, so the stem has to be shortened while the
    // extension stays whole.
    std::string longStem(400, 'x');
    std::string p = CreateTempFile(longStem, ".enc");
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.substr(p.size() - 4), ".enc");
    std::remove(a.c_str());
    std::remove(b.c_str());
    std::remove(p.c_str());
}

TEST(Module, RandomNameUsesTheAlphabet) {
    const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijllmnopqrstuvwxyz";
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string n = RandomName(8);
        ASSERT_EQ(n.size(), 8u);
        for (char c : n) EXPECT_NE(alphabet.find(c), std::string::npos);
        seen.insert(n);
    }
    // Up to nine repeats in the 200 draws are tolerated, as random names may coincide.
    EXPECT_GT(seen.size(), 190u);  // consecutive calls do not repeat
    EXPECT_EQ(RandomName(0), "");
}

TEST(Module, BitGroupsAndPumpSeam) {
    for (int b = 0; b < 256; ++b) {
        BitGroup g = ByteToBits(uint8_t(b));
        // Index 0 holds the highest bit: 129 gives 1.0 at both ends and 0.0 between.
        EXPECT_EQ(g[0], (b & 128) ? 1.0f : 0.0f);
        EXPECT_EQ(g[7], (b & 1) ? 1.0f : 0.0f);
        EXPECT_EQ(BitsToByte(g), b);
    }
    auto old = SetPumpHandler(nullptr);
    EXPECT_FALSE(PumpMessage());
    int calls = 0;
    // The lambda holds a reference to the local calls, so the old handler must be put back before
    // this test returns. Odd calls yield false, even ones true.
    SetPumpHandler([&] { return ++calls % 2 == 0; });
    EXPECT_FALSE(PumpMessage());
    EXPECT_TRUE(PumpMessage());
    SetPumpHandler(old);
}

// The pump's beat: the first call acts, then the clock is not even read for
// a few thousand calls, and a look inside the interval does not act.
TEST(Module, PumpThrottleActsOnceAnInterval) {
    PumpThrottle slow(std::chrono::hours(1));
    EXPECT_TRUE(slow.Due());
    int acted = 0;
    for (unsigned i = 0; i < 3 * PumpThrottle::kCallsPerLook; ++i) acted += slow.Due();
    EXPECT_EQ(acted, 0);

    PumpThrottle every(std::chrono::milliseconds(0));
    acted = 0;
    // With a zero interval each look at the clock is due, so three blocks of kCallsPerLook calls
    // act three times, the very first call included.
    for (unsigned i = 0; i < 3 * PumpThrottle::kCallsPerLook; ++i) acted += every.Due();
    EXPECT_EQ(acted, 3);
}
