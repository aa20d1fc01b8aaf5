// Key material in memory: no derived key or password may be left behind in
// memory handed back to the allocator, and a process that holds a password
// may not dump core. The allocator's frees are watched through a replaced
// operator delete that looks for the secrets in every block it is given.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sodium.h>
#include <sys/prctl.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cipher/ModernLock.h"
#include "cipher/clsEncryp.h"

namespace {

constexpr int kMaxNeedles = 32;
unsigned char g_needle[kMaxNeedles][64];
size_t g_needleLen[kMaxNeedles];
std::atomic<int> g_needles{0};
std::atomic<bool> g_armed{false};
std::atomic<int> g_hits{0};

void LookIn(void* p) {
    if (!p || !g_armed.load()) return;
    const size_t n = malloc_usable_size(p);
    for (int i = 0; i < g_needles.load(); ++i)
        if (memmem(p, n, g_needle[i], g_needleLen[i]) != nullptr) ++g_hits;
}

void AddNeedle(const void* p, size_t n) {
    const int i = g_needles.load();
    ASSERT_LT(i, kMaxNeedles);
    ASSERT_LE(n, sizeof g_needle[0]);
    std::memcpy(g_needle[i], p, n);
    g_needleLen[i] = n;
    g_needles = i + 1;
}

}  // namespace

// The allocation side is replaced too, so that every block is taken and
// given back by the same functions.
void* operator new(size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
    LookIn(p);
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    LookIn(p);
    std::free(p);
}
void operator delete(void* p) noexcept {
    LookIn(p);
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    LookIn(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    LookIn(p);
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    LookIn(p);
    std::free(p);
}

namespace {

namespace ml = tovi::modernlock;

TEST(KeyMemory, NoKeyNorPasswordIsLeftInFreedMemory) {
    ASSERT_GE(sodium_init(), 0);
    const ml::Cost cost{1, 64};
    // Longer than any string keeps in place, so a copy would live on the heap.
    const std::string password = "a passphrase long enough to live on the heap";
    constexpr int kSalts = 20;   // enough for a growing list to move its keys more than once
    std::vector<std::array<uint8_t, ml::kSaltBytes>> salts(kSalts);
    g_needles = 0;
    for (int i = 0; i < kSalts; ++i) {
        randombytes_buf(salts[size_t(i)].data(), ml::kSaltBytes);
        uint8_t key[ml::kKeyBytes];
        ASSERT_EQ(crypto_pwhash(key, sizeof key, password.data(), password.size(), salts[size_t(i)].data(),
                                cost.opslimit, size_t(cost.memlimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13),
                  0);
        AddNeedle(key, sizeof key);
    }
    AddNeedle(password.data(), password.size());
    g_hits = 0;
    g_armed = true;
    {
        ml::KeyCache keys;
        for (int round = 0; round < 2; ++round) {
            for (const auto& salt : salts) ASSERT_NE(keys.Key(password, salt.data(), cost), nullptr);
            if (round == 0) keys.Clear();
        }
    }
    g_armed = false;
    EXPECT_EQ(g_hits.load(), 0) << "a key or the password was freed without being wiped";
}

TEST(KeyMemory, SettingAPasswordKeepsTheProcessOutOfCoreDumps) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    tovi::clsEncryp c;
    c.Password("");
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "no password yet";
    c.Password("secret");
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
