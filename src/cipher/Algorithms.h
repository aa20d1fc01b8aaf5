#pragma once
// The one table of the cipher service's algorithms. The position in each
// table is the index that the hide wizard's option buttons, the engine's
// properties, the hidden block's header and tovi-cli's option words share;
// the ids are the Windows CryptoAPI identifiers the provider emulates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovi::algorithms {

struct Cipher {
    uint32_t id;             // CALG_* value
    std::string_view name;   // as the hide wizard labels it
    std::string_view word;   // tovi-cli's option word
    size_t keyBytes;         // key length the Enhanced provider derives
    bool block;              // 8-byte block cipher in CBC mode (else a stream)
    bool modern = false;     // the modern lock: libsodium, not the provider
};

struct Hash {
    uint32_t id;
    std::string_view name;
    std::string_view word;
    size_t digestBytes;
};

inline constexpr uint32_t CALG_RC2 = 0x6602;
inline constexpr uint32_t CALG_RC4 = 0x6801;
inline constexpr uint32_t CALG_DES = 0x6601;
inline constexpr uint32_t CALG_3DES = 0x6603;
inline constexpr uint32_t CALG_3DES_112 = 0x6609;
inline constexpr uint32_t CALG_MD2 = 0x8001;
inline constexpr uint32_t CALG_MD4 = 0x8002;
inline constexpr uint32_t CALG_MD5 = 0x8003;
inline constexpr uint32_t CALG_SHA = 0x8004;
// The modern lock has no CryptoAPI identifier; 0 is none the provider knows.
inline constexpr uint32_t kNoCalg = 0;

// Index 5 and hash 4 belong to this program only: the Windows program lists
// such files but cannot open them.
inline constexpr std::array<Cipher, 6> kCiphers{{
    {CALG_RC2, "RC2", "rc2", 16, true},
    {CALG_RC4, "RC4", "rc4", 16, false},
    {CALG_DES, "DES", "des", 8, true},
    {CALG_3DES, "Triple DES", "3des", 24, true},
    {CALG_3DES_112, "Triple DES 112", "3des112", 16, true},
    {kNoCalg, "Modern (authenticated)", "modern", 32, false, true},
}};
inline constexpr int kModernLock = 5;
inline constexpr int kModernHash = 4;

// The longest password tovi-cli reads, in bytes.
inline constexpr size_t kMaxPasswordBytes = 1024;
// How many characters a password box takes for a cipher: 16 for the five
// Windows ciphers, as their boxes always took; the modern lock takes what
// tovi-cli takes, so that any carrier locked there opens in the wizards.
inline constexpr int PasswordBoxLength(int cipher) { return cipher == kModernLock ? int(kMaxPasswordBytes) : 16; }

inline constexpr std::array<Hash, 5> kHashes{{
    {CALG_MD2, "MD2", "md2", 16},
    {CALG_MD4, "MD4", "md4", 16},
    {CALG_MD5, "MD5", "md5", 16},
    {CALG_SHA, "SHA", "sha", 20},
    {kNoCalg, "Argon2id", "argon2id", 32},
}};

// The longest digest of the table, for buffers that hold any of them.
inline constexpr size_t kMaxDigestBytes = [] {
    size_t n = 0;
    for (const auto& h : kHashes) n = h.digestBytes > n ? h.digestBytes : n;
    return n;
}();

inline constexpr const Cipher* CipherById(uint32_t id) {
    if (id == kNoCalg) return nullptr;
    for (const auto& c : kCiphers)
        if (c.id == id) return &c;
    return nullptr;
}
inline constexpr const Hash* HashById(uint32_t id) {
    if (id == kNoCalg) return nullptr;
    for (const auto& h : kHashes)
        if (h.id == id) return &h;
    return nullptr;
}
inline std::optional<int> CipherIndexOfWord(std::string_view word) {
    for (size_t i = 0; i < kCiphers.size(); ++i)
        if (kCiphers[i].word == word) return int(i);
    return std::nullopt;
}
inline std::optional<int> HashIndexOfWord(std::string_view word) {
    for (size_t i = 0; i < kHashes.size(); ++i)
        if (kHashes[i].word == word) return int(i);
    return std::nullopt;
}

}  // namespace tovi::algorithms
