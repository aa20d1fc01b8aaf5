#pragma once
// The one table of the cipher service's algorithms. The position in each
// table is the index that the hide wizard's option buttons, the engine's
// properties, the hidden block's header and tovi-cli's option words share;
// the ids are the Windows CryptoAPI identifiers the provider emulates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/CodePage.h"

namespace tovi::algorithms {

// The bytes a cipher's key derivation takes a typed password as.
enum class PasswordEncoding {
    Windows1252,  // the Windows ciphers: one byte a character, as they always hashed it
    Utf8,         // as typed, in any script
};

// The longest password tovi-cli reads, in bytes.
inline constexpr size_t kMaxPasswordBytes = 1024;

struct Cipher {
    uint32_t id;             // CALG_* value
    std::string_view name;   // as the hide wizard labels it
    std::string_view word;   // tovi-cli's option word
    size_t keyBytes;         // key length the Enhanced provider derives
    bool block;              // 8-byte block cipher in CBC mode (else a stream)
    // What the front ends ask of a cipher:
    bool tellsWrongPassword = false;  // authenticates every message, so always knows a wrong password
    PasswordEncoding encoding = PasswordEncoding::Windows1252;
    int ownHash = -1;         // the hash index its own key derivation is, or -1: the chosen hash applies
    bool sealsNames = false;  // its records carry neutral names; the real one travels inside the body
    int passwordChars = 16;   // the length of a wizard's password box
    // A layout of its own with no visible block: nothing in the carrier
    // names it, so no visible header may ever claim it.
    bool stealth = false;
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
// such files but cannot open them. Index 6 makes no visible block at all.
inline constexpr std::array<Cipher, 7> kCiphers{{
    {CALG_RC2, "RC2", "rc2", 16, true},
    {CALG_RC4, "RC4", "rc4", 16, false},
    {CALG_DES, "DES", "des", 8, true},
    {CALG_3DES, "Triple DES", "3des", 24, true},
    {CALG_3DES_112, "Triple DES 112", "3des112", 16, true},
    // A password box as long as what tovi-cli reads, so that any carrier
    // locked there opens in the wizards.
    {.id = kNoCalg, .name = "Modern (authenticated)", .word = "modern", .keyBytes = 32, .block = false,
     .tellsWrongPassword = true, .encoding = PasswordEncoding::Utf8, .ownHash = 4, .sealsNames = true,
     .passwordChars = int(kMaxPasswordBytes)},
    // Argon2id of its own (the key also picks the samples), so no hash applies.
    {.id = kNoCalg, .name = "Stealth (no trace without the password)", .word = "stealth", .keyBytes = 32,
     .block = false, .tellsWrongPassword = true, .encoding = PasswordEncoding::Utf8, .ownHash = 4,
     .sealsNames = true, .passwordChars = int(kMaxPasswordBytes), .stealth = true},
}};
inline constexpr int kModernLock = 5;
inline constexpr int kModernHash = 4;
inline constexpr int kStealth = 6;
static_assert(kCiphers[kModernLock].ownHash == kModernHash);
static_assert(kCiphers[kStealth].stealth);

// The row of a cipher index; an index outside the table reads as the first
// row, whose answers are the Windows ciphers' (the cipher object refuses
// such an index anyway).
inline constexpr const Cipher& CipherAt(int cipher) {
    return cipher >= 0 && size_t(cipher) < kCiphers.size() ? kCiphers[size_t(cipher)] : kCiphers[0];
}
// Whether a cipher index is the stealth layout (no visible block).
inline constexpr bool IsStealth(int cipher) {
    return cipher >= 0 && size_t(cipher) < kCiphers.size() && kCiphers[size_t(cipher)].stealth;
}
// Whether a visible block's header may name this cipher index.
inline constexpr bool InVisibleBlock(int cipher) {
    return cipher >= 0 && size_t(cipher) < kCiphers.size() && !kCiphers[size_t(cipher)].stealth;
}
// Whether the hash options choose the cipher's key derivation.
inline constexpr bool HashApplies(int cipher) { return CipherAt(cipher).ownHash < 0; }
// Whether a carrier's records name their files only inside the enciphered bodies.
inline constexpr bool SealsNames(int cipher) { return CipherAt(cipher).sealsNames; }
// How many characters a password box takes for a cipher.
inline constexpr int PasswordBoxLength(int cipher) { return CipherAt(cipher).passwordChars; }
// A typed (UTF-8) password as the bytes the cipher's key derivation takes;
// nullopt where the cipher needs Windows-1252 and a character has no byte
// there (front ends refuse it with kPasswordNotCp1252).
inline std::optional<std::string> PasswordInEncoding(int cipher, const std::string& utf8) {
    if (CipherAt(cipher).encoding == PasswordEncoding::Utf8) return utf8;
    return PasswordBytes(utf8);
}

inline constexpr std::array<Hash, 5> kHashes{{
    {CALG_MD2, "MD2", "md2", 16},
    {CALG_MD4, "MD4", "md4", 16},
    {CALG_MD5, "MD5", "md5", 16},
    {CALG_SHA, "SHA", "sha", 20},
    {kNoCalg, "Argon2id", "argon2id", 32},
}};

// Whether a hash is one to choose: not one a cipher names as its own.
inline constexpr bool HashOffered(int hash) {
    for (const auto& c : kCiphers)
        if (c.ownHash == hash) return false;
    return hash >= 0 && size_t(hash) < kHashes.size();
}
inline constexpr size_t kOfferedHashes = [] {
    size_t n = 0;
    for (size_t i = 0; i < kHashes.size(); ++i) n += HashOffered(int(i));
    return n;
}();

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
