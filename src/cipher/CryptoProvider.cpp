#include "cipher/CryptoProvider.h"

#include "cipher/Algorithms.h"

#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <nettle/md2.h>
#include <nettle/md4.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string.h>
#include <vector>

namespace tovi::crypto {
namespace {

constexpr char kBaseName[] = "Microsoft Base Cryptographic Provider v1.0";
constexpr char kEnhancedName[] = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr size_t kBlock = 8;
constexpr size_t kMaxDigest = algorithms::kMaxDigestBytes;

std::atomic<int> g_availability{2};

// What carries out each provider algorithm of the table in Algorithms.h,
// bound to its id here and nowhere else. The modern lock's rows (id kNoCalg)
// are not the provider's: clsEncryp hands them to ModernLock.
struct HashImpl {
    uint32_t id;
    const nettle_hash* meta;
};
constexpr HashImpl kHashImpls[] = {
    {algorithms::CALG_MD2, &nettle_md2},
    {algorithms::CALG_MD4, &nettle_md4},
    {algorithms::CALG_MD5, &nettle_md5},
    {algorithms::CALG_SHA, &nettle_sha1},
};

// Every schedule a cipher below may keep.
union Schedule {
    arctwo_ctx rc2;
    arcfour_ctx rc4;
    des_ctx des;
    des3_ctx des3;
};

// A cipher's key setup over the table's default key length, and its
// functions: one 8-byte block for a block cipher (chained in CBC by Key), or
// any number of bytes for a stream cipher.
struct CipherImpl {
    uint32_t id;
    void (*setKey)(Schedule& s, const uint8_t* key, size_t len);
    nettle_cipher_func* encrypt;
    nettle_cipher_func* decrypt;
};

// The schedule a provider key hands nettle as its context.
Schedule& Sched(const void* ctx) { return *static_cast<Schedule*>(const_cast<void*>(ctx)); }

void SetRc2(Schedule& s, const uint8_t* key, size_t len) { arctwo_set_key_ekb(&s.rc2, len, key, 128); }
void SetRc4(Schedule& s, const uint8_t* key, size_t len) { arcfour_set_key(&s.rc4, len, key); }
// Parity bits are not used by DES, and weak keys are accepted as the Windows
// provider accepts them: the return value only flags them.
void SetDes(Schedule& s, const uint8_t* key, size_t) { (void)des_set_key(&s.des, key); }
void SetDes3(Schedule& s, const uint8_t* key, size_t) { (void)des3_set_key(&s.des3, key); }
// Two-key EDE uses K1, K2, K1.
void SetDes3Two(Schedule& s, const uint8_t* key, size_t) {
    uint8_t k3[DES3_KEY_SIZE];
    std::memcpy(k3, key, 16);
    std::memcpy(k3 + 16, key, 8);
    (void)des3_set_key(&s.des3, k3);
    Wipe(k3, sizeof k3);
}

using Bytes = uint8_t*;
using Source = const uint8_t*;
constexpr CipherImpl kCipherImpls[] = {
    {algorithms::CALG_RC2, SetRc2,
     [](const void* c, size_t n, Bytes d, Source s) { arctwo_encrypt(&Sched(c).rc2, n, d, s); },
     [](const void* c, size_t n, Bytes d, Source s) { arctwo_decrypt(&Sched(c).rc2, n, d, s); }},
    {algorithms::CALG_RC4, SetRc4,
     [](const void* c, size_t n, Bytes d, Source s) { arcfour_crypt(&Sched(c).rc4, n, d, s); },
     [](const void* c, size_t n, Bytes d, Source s) { arcfour_crypt(&Sched(c).rc4, n, d, s); }},
    {algorithms::CALG_DES, SetDes,
     [](const void* c, size_t n, Bytes d, Source s) { des_encrypt(&Sched(c).des, n, d, s); },
     [](const void* c, size_t n, Bytes d, Source s) { des_decrypt(&Sched(c).des, n, d, s); }},
    {algorithms::CALG_3DES, SetDes3,
     [](const void* c, size_t n, Bytes d, Source s) { des3_encrypt(&Sched(c).des3, n, d, s); },
     [](const void* c, size_t n, Bytes d, Source s) { des3_decrypt(&Sched(c).des3, n, d, s); }},
    {algorithms::CALG_3DES_112, SetDes3Two,
     [](const void* c, size_t n, Bytes d, Source s) { des3_encrypt(&Sched(c).des3, n, d, s); },
     [](const void* c, size_t n, Bytes d, Source s) { des3_decrypt(&Sched(c).des3, n, d, s); }},
};

const nettle_hash* HashMeta(uint32_t algId) {
    for (const HashImpl& h : kHashImpls)
        if (h.id == algId && algId != algorithms::kNoCalg) return h.meta;
    return nullptr;
}

const CipherImpl* CipherImplOf(uint32_t algId) {
    for (const CipherImpl& c : kCipherImpls)
        if (c.id == algId && algId != algorithms::kNoCalg) return &c;
    return nullptr;
}

// Each provider algorithm of the table has its implementation here.
template <typename Row, size_t N, typename Impl, size_t M>
constexpr bool EveryIdBound(const std::array<Row, N>& rows, const Impl (&impls)[M]) {
    for (const Row& r : rows) {
        if (r.id == algorithms::kNoCalg) continue;
        bool found = false;
        for (const Impl& i : impls) found = found || i.id == r.id;
        if (!found) return false;
    }
    return true;
}
static_assert(EveryIdBound(algorithms::kHashes, kHashImpls), "a hash of the algorithm table has no implementation");
static_assert(EveryIdBound(algorithms::kCiphers, kCipherImpls), "a cipher of the algorithm table has no implementation");

// One-shot digest of outLen bytes with a fresh context; used to expand a hash
// shorter than the key.
void Digest(const nettle_hash* meta, const uint8_t* data, size_t len, uint8_t* out, size_t outLen) {
    std::vector<std::max_align_t> ctx((meta->context_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    meta->init(ctx.data());
    meta->update(ctx.data(), len, data);
    meta->digest(ctx.data(), outLen, out);
    Wipe(ctx.data(), ctx.size() * sizeof(std::max_align_t));
}

}  // namespace

void Wipe(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

void SetProviderAvailability(int kind) { g_availability = kind; }

std::unique_ptr<Context> Context::Acquire(const std::string& providerName, uint32_t provType, uint32_t /*flags*/) {
    if (provType != PROV_RSA_FULL) return nullptr;
    const int avail = g_availability;
    const bool ok = (providerName == kEnhancedName && avail >= 2) || (providerName == kBaseName && avail >= 1);
    if (!ok) return nullptr;
    return std::unique_ptr<Context>(new Context());
}

// ---------------------------------------------------------------- hashes

struct Hash::State {
    const nettle_hash* meta = nullptr;
    size_t size = 0;  // digest length from the table
    std::vector<std::max_align_t> ctx;
    bool finished = false;
    uint8_t value[kMaxDigest] = {};
};

std::unique_ptr<Hash> Hash::Create(const Context& /*ctx*/, uint32_t algId) {
    const algorithms::Hash* info = algorithms::HashById(algId);
    const nettle_hash* meta = HashMeta(algId);
    if (!info || !meta) return nullptr;
    std::unique_ptr<Hash> h(new Hash());
    h->algId_ = algId;
    h->s_ = std::make_unique<State>();
    h->s_->meta = meta;
    h->s_->size = info->digestBytes;
    h->s_->ctx.resize((meta->context_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    meta->init(h->s_->ctx.data());
    return h;
}

Hash::~Hash() {
    if (s_) {
        Wipe(s_->ctx.data(), s_->ctx.size() * sizeof(std::max_align_t));
        Wipe(s_->value, sizeof s_->value);
    }
}

size_t Hash::Size() const { return s_->size; }

bool Hash::Data(const uint8_t* data, size_t len) {
    if (s_->finished) return false;
    if (len) s_->meta->update(s_->ctx.data(), len, data);
    return true;
}

bool Hash::Value(uint8_t* out, size_t cap, size_t& len) {
    const size_t n = s_->size;
    len = n;
    if (cap < n) return false;
    if (!s_->finished) {
        s_->meta->digest(s_->ctx.data(), n, s_->value);
        s_->finished = true;
    }
    std::memcpy(out, s_->value, n);
    return true;
}

// ---------------------------------------------------------------- keys

struct Key::State {
    bool block = false;  // 8-byte blocks in CBC mode, else a stream
    Schedule u;
    nettle_cipher_func* enc = nullptr;
    nettle_cipher_func* dec = nullptr;
    uint8_t iv[kBlock] = {};
};

std::unique_ptr<Key> Key::Derive(const Context& ctx, uint32_t cipherAlgId, Hash& hash) {
    const algorithms::Cipher* cipher = algorithms::CipherById(cipherAlgId);
    if (!cipher) return nullptr;
    const size_t keyLen = cipher->keyBytes;
    const nettle_hash* meta = HashMeta(hash.AlgId());
    if (!meta) return nullptr;

    uint8_t h[kMaxDigest];
    size_t hLen = 0;
    if (!hash.Value(h, sizeof h, hLen)) return nullptr;

    // A key no longer than the hash is its first bytes (RC2, RC4, DES and
    // Triple DES 112 under every hash). Only a longer key, which here is
    // Triple DES, is taken from two digests of the hash XORed into 64-byte
    // 0x36 and 0x5C blocks.
    uint8_t material[2 * kMaxDigest];
    if (hLen < keyLen) {
        uint8_t block[64];
        const uint8_t fill[2] = {0x36, 0x5C};
        for (int i = 0; i < 2; ++i) {
            std::memset(block, fill[i], sizeof block);
            for (size_t j = 0; j < hLen; ++j) block[j] ^= h[j];
            Digest(meta, block, sizeof block, material + i * hLen, hLen);
        }
        Wipe(block, sizeof block);
    } else {
        std::memcpy(material, h, hLen);
    }
    Wipe(h, sizeof h);

    std::unique_ptr<Key> k = Import(ctx, cipherAlgId, material, keyLen);
    Wipe(material, sizeof material);
    return k;
}

std::unique_ptr<Key> Key::Import(const Context& /*ctx*/, uint32_t cipherAlgId, const uint8_t* key, size_t len) {
    const algorithms::Cipher* cipher = algorithms::CipherById(cipherAlgId);
    const CipherImpl* impl = CipherImplOf(cipherAlgId);
    if (!cipher || !impl || len != cipher->keyBytes) return nullptr;
    std::unique_ptr<Key> k(new Key());
    k->s_ = std::make_unique<State>();
    State& s = *k->s_;
    s.block = cipher->block;
    impl->setKey(s.u, key, len);
    s.enc = impl->encrypt;
    s.dec = impl->decrypt;
    return k;
}

Key::~Key() {
    if (s_) Wipe(s_.get(), sizeof(State));
}

bool Key::IsBlockCipher() const { return s_->block; }

bool Key::Encrypt(bool final, uint8_t* buf, size_t& len, size_t bufSize) {
    State& s = *s_;
    if (!IsBlockCipher()) {
        if (len) s.enc(&s.u, len, buf, buf);
        return true;
    }
    if (!final) {
        if (len % kBlock) return false;
        if (len) cbc_encrypt(&s.u, s.enc, kBlock, s.iv, len, buf, buf);
        return true;
    }
    const size_t pad = kBlock - len % kBlock;
    if (bufSize < len + pad) {
        len += pad;  // tells the caller the room it needs, as the provider does
        return false;
    }
    std::memset(buf + len, static_cast<int>(pad), pad);
    len += pad;
    cbc_encrypt(&s.u, s.enc, kBlock, s.iv, len, buf, buf);
    std::memset(s.iv, 0, kBlock);
    return true;
}

bool Key::Decrypt(bool final, uint8_t* buf, size_t& len) {
    State& s = *s_;
    if (!IsBlockCipher()) {
        if (len) s.dec(&s.u, len, buf, buf);
        return true;
    }
    if (len % kBlock) return false;
    if (!final) {
        if (len) cbc_decrypt(&s.u, s.dec, kBlock, s.iv, len, buf, buf);
        return true;
    }
    if (len == 0) return false;
    cbc_decrypt(&s.u, s.dec, kBlock, s.iv, len, buf, buf);
    std::memset(s.iv, 0, kBlock);
    const uint8_t pad = buf[len - 1];
    if (pad < 1 || pad > kBlock) return false;
    for (size_t i = len - pad; i < len; ++i)
        if (buf[i] != pad) return false;
    len -= pad;
    return true;
}

}  // namespace tovi::crypto
