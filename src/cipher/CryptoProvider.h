#pragma once
// Provider layer: what the cipher object needs from a CryptoAPI-style
// provider (contexts, hash objects, password keys, chained encipher/decipher
// calls with a final flag), built on nettle. Results match the Windows
// Enhanced provider byte for byte, so files travel between the two systems.
// Algorithms are named by their CryptoAPI ids, as in cipher/Algorithms.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tovi::crypto {

inline constexpr uint32_t PROV_RSA_FULL = 1;
inline constexpr uint32_t CRYPT_NEWKEYSET = 8;

// A provider context. Every algorithm lives in-process, so acquiring one
// succeeds unless the availability seam below says otherwise.
class Context {
public:
    // Mirrors CryptAcquireContext; returns nullptr on failure.
    static std::unique_ptr<Context> Acquire(const std::string& providerName, uint32_t provType, uint32_t flags);
};

// Test seam: which provider names Acquire accepts. 2 = both (the default),
// 1 = only the Base provider, 0 = none.
void SetProviderAvailability(int kind);

// A hash object. Once its value has been read it takes no more data.
class Hash {
public:
    static std::unique_ptr<Hash> Create(const Context& ctx, uint32_t algId);  // nullptr: unknown id
    ~Hash();
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    uint32_t AlgId() const { return algId_; }
    size_t Size() const;
    bool Data(const uint8_t* data, size_t len);  // false once the value was read
    // Writes the value into out (room for cap bytes) and sets len; false when cap is too small.
    bool Value(uint8_t* out, size_t cap, size_t& len);

private:
    Hash() = default;
    struct State;
    uint32_t algId_ = 0;
    std::unique_ptr<State> s_;
};

// A session key derived from a hash with flags 0 (default length, no salt),
// or imported from raw key bytes.
class Key {
public:
    static std::unique_ptr<Key> Derive(const Context& ctx, uint32_t cipherAlgId, Hash& hash);  // nullptr: refused
    // A key from raw key bytes (the part of CryptImportKey with a plain-text
    // key blob), set up as Derive sets up the bytes it derives, which it does
    // through here: len must be the cipher's default length (keyBytes in the
    // algorithm table), else nullptr; RC2 keeps 128 effective bits.
    static std::unique_ptr<Key> Import(const Context& ctx, uint32_t cipherAlgId, const uint8_t* key, size_t len);
    ~Key();  // wipes the key schedule and the chain
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool IsBlockCipher() const;
    // Enciphers len bytes of buf in place. A final call pads (PKCS#5) and needs
    // bufSize >= the padded length; len then holds the output length.
    // A non-final call on a block cipher needs whole blocks.
    bool Encrypt(bool final, uint8_t* buf, size_t& len, size_t bufSize);
    // Deciphers in place; a final call checks and strips the padding (bad padding: false).
    bool Decrypt(bool final, uint8_t* buf, size_t& len);

private:
    Key() = default;
    struct State;
    std::unique_ptr<State> s_;
};

// Wipes memory so that the compiler cannot drop it.
void Wipe(void* p, size_t n);

}  // namespace tovi::crypto
