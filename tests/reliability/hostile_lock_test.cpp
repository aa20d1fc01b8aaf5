// Carriers that claim costly key derivations: whatever their locked bodies
// claim, list and extract with a password refuse them from the bodies' clear
// headers, before any key is derived, so neither time nor memory follows the
// claim. Peak memory is the child's, from wait4.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Harness.h"
#include "cipher/ModernLock.h"

using namespace rel;
using namespace tovi::testing;
namespace ml = tovi::modernlock;

namespace {

struct Hostile {
    const char* what;
    int records;
    bool saltEach;     // every record from a hide of its own
    ml::Cost claimed;  // written into every body's header
    const char* says;
};

// A bitmap whose records are bodies locked with `password`, their headers
// then made to claim `claimed`.
std::string HostileCarrier(const std::string& dir, const Hostile& h, const std::string& password) {
    ml::SetCostForTesting(ml::Cost{1, 64});
    WriteFile(dir + "/in", "a hidden file");
    Bytes records;
    int32_t charged = 0;
    ml::KeyCache shared;
    for (int i = 0; i < h.records; ++i) {
        ml::KeyCache own;
        const std::string body = dir + "/body" + std::to_string(i);
        EXPECT_TRUE(ml::Lock(dir + "/in", "f" + std::to_string(i), body, password, h.saltEach ? own : shared, true));
        Bytes b = ReadFile(body);
        Set32(b, 12, h.claimed.opslimit);
        Set32(b, 16, h.claimed.memlimitKiB);
        records += FileRecord("dat", int32_t(b.size()), "locked0" + std::to_string(i + 1) + "  ", b);
        charged += int32_t(b.size()) + 17;
    }
    ml::SetCostForTesting(std::nullopt);
    const Bytes block = HiddenBlock(h.records, charged, 5, records, -1, 4);
    Carrier c = Bitmap24(uint32_t(8 * block.size() + 8 * 17 * size_t(h.records) + 4096), 7);
    Spread(c.bytes, c.dataOffset, block);
    const std::string path = dir + "/hostile.bmp";
    EXPECT_TRUE(WriteFile(path, c.bytes));
    return path;
}

class CostlyCarrier : public testing::TestWithParam<Hostile> {};

TEST_P(CostlyCarrier, IsRefusedBeforeAnyKeyIsDerived) {
    const Hostile& h = GetParam();
    const std::string dir = Scratch("costly"), out = Scratch("costly-out");
    const std::string carrier = HostileCarrier(dir, h, "the password");
    ASSERT_TRUE(WriteFile(dir + "/pw", "the password\n"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", "-q", "--password-file", dir + "/pw", carrier},
          std::vector<std::string>{"extract", "-q", "--password-file", dir + "/pw", "-d", out, carrier}}) {
        const RunResult r = RunCli(args);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, h.says)) << args[0] << "\n" << r.err;
        // A single key at the claimed cost would take far more than this.
        EXPECT_LT(r.peakKb, 32 * 1024 + kSanitizerKb) << args[0] << ": peak memory in kB";
    }
    EXPECT_EQ(Listing(out), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Claims, CostlyCarrier,
    testing::Values(Hostile{"OneRecordAt1GiB", 1, false, {1, 1024 * 1024}, "more than the 12 passes over 256 MiB"},
                    Hostile{"OneRecordAt64Passes", 1, false, {64, 64 * 1024}, "more than the 12 passes over 256 MiB"},
                    Hostile{"EightRecordsEightSalts", 8, true, {1, 96 * 1024}, "do not share one salt and one cost"}),
    [](const auto& i) { return std::string(i.param.what); });

// Two records of one hide, locked with the right place as the engine locks
// them, under a block header that may name another cipher.
std::string TwoRecordCarrier(const std::string& dir, const std::vector<std::string>& names, int32_t cipher,
                             int32_t hash) {
    ml::SetCostForTesting(ml::Cost{1, 64});
    Bytes records;
    int32_t charged = 0;
    ml::KeyCache keys;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string in = dir + "/in" + std::to_string(i), body = dir + "/body" + std::to_string(i);
        WriteFile(in, "content " + std::to_string(i));
        EXPECT_TRUE(ml::Lock(in, names[i], body, "the password", keys, true,
                             ml::Place{uint32_t(i + 1), uint32_t(names.size())}));
        const Bytes b = ReadFile(body);
        records += FileRecord("dat", int32_t(b.size()), "locked0" + std::to_string(i + 1) + "  ", b);
        charged += int32_t(b.size()) + 17;
    }
    ml::SetCostForTesting(std::nullopt);
    const Bytes block = HiddenBlock(int32_t(names.size()), charged, cipher, records, -1, hash);
    Carrier c = Bitmap24(uint32_t(8 * block.size() + 8 * 17 * names.size() + 4096), 9);
    Spread(c.bytes, c.dataOffset, block);
    const std::string path = dir + "/two.bmp";
    EXPECT_TRUE(WriteFile(path, c.bytes));
    return path;
}

struct Opened {
    const char* what;
    std::vector<std::string> names;
    int32_t cipher, hash;
    std::vector<std::string> written;   // what extract writes, in order
    const char* says;                   // on standard error, or ""
};

class LockedExtract : public testing::TestWithParam<Opened> {};

// Extract with the right password writes the files as they were hidden.
TEST_P(LockedExtract, WritesTheHiddenFiles) {
    const Opened& o = GetParam();
    const std::string dir = Scratch("locked-extract"), out = Scratch("locked-extract-out");
    const std::string carrier = TwoRecordCarrier(dir, o.names, o.cipher, o.hash);
    ASSERT_TRUE(WriteFile(dir + "/pw", "the password\n"));
    const RunResult r = RunCli({"extract", "-q", "--password-file", dir + "/pw", "-d", out, carrier});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> sorted = o.written;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(Listing(out), sorted) << r.err;
    for (size_t i = 0; i < o.written.size(); ++i)
        EXPECT_EQ(ReadFile(out + "/" + o.written[i]), "content " + std::to_string(i)) << o.written[i];
    if (*o.says) EXPECT_TRUE(Contains(r.err, o.says)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LockedExtract,
    testing::Values(Opened{"AsHidden", {"a.txt", "b.txt"}, 5, 4, {"a.txt", "b.txt"}, ""},
                    // The bodies say what they are, whatever the header was changed to.
                    Opened{"HeaderSaysRc4", {"a.txt", "b.txt"}, 1, 2, {"a.txt", "b.txt"}, ""},
                    Opened{"EmptyInnerName", {"a.txt", ""}, 5, 4, {"a.txt", "locked02.dat"},
                           "locked02.dat carries no name of its own"}),
    [](const auto& i) { return std::string(i.param.what); });

}  // namespace
