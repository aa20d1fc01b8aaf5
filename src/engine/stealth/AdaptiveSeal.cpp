#include "engine/stealth/AdaptiveSeal.h"

#include <sodium.h>

#include <cstring>

namespace tovi::stealth::adaptive {
namespace {

constexpr uint64_t kHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr uint64_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr uint64_t kChunk = 64 * 1024;   // plain bytes a stream message carries at most

struct PlainBuffer {
    std::vector<uint8_t> bytes;
    explicit PlainBuffer(size_t n) : bytes(n) {}
    ~PlainBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

uint64_t Messages(int cls) { return (SealedBytes(cls) - kHeader + kChunk + kOverhead - 1) / (kChunk + kOverhead); }
// Message k's plain bytes: the class's plain bytes shared evenly, the first
// ones one byte more.
uint64_t MessagePlain(int cls, uint64_t k) {
    const uint64_t m = Messages(cls), p = PlainBytes(cls);
    return p / m + (k < p % m ? 1 : 0);
}

void PutLe(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::optional<std::vector<HiddenFile>> Parse(const std::vector<uint8_t>& plain) {
    const uint8_t* p = plain.data();
    uint64_t left = plain.size();
    auto take = [&](uint64_t n) -> const uint8_t* {
        if (n > left) return nullptr;
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    };
    const uint8_t* c = take(4);
    if (!c || GetLe(c, 4) > kMaxFiles) return std::nullopt;
    std::vector<HiddenFile> files(GetLe(c, 4));
    std::vector<uint64_t> sizes(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const uint8_t* len = take(2);
        const uint64_t nameLen = len ? GetLe(len, 2) : 0;
        const uint8_t* name = len && nameLen <= kMaxNameBytes ? take(nameLen) : nullptr;
        const uint8_t* size = name ? take(8) : nullptr;
        if (!size) return std::nullopt;
        files[i].name.assign(reinterpret_cast<const char*>(name), nameLen);
        sizes[i] = GetLe(size, 8);
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const uint8_t* body = take(sizes[i]);
        if (!body) return std::nullopt;
        files[i].body.assign(body, body + sizes[i]);
    }
    if (left && !sodium_is_zero(p, left)) return std::nullopt;
    return files;
}

}  // namespace

uint64_t SealedBytes(int cls) {
    uint64_t s = 64;
    for (int c = 0; c < cls; ++c) s = s * 106 / 100;
    return s;
}

uint64_t PlainBytes(int cls) { return SealedBytes(cls) - kHeader - kOverhead * Messages(cls); }

std::optional<int> ClassFor(uint64_t plain) {
    for (int c = 0; c < kClassCount; ++c)
        if (PlainBytes(c) >= plain) return c;
    return std::nullopt;
}

bool Seal(const std::vector<HiddenFile>& files, int cls, const Key& key, std::vector<uint8_t>& sealed) {
    const std::optional<uint64_t> need = PlainBytesFor(files);
    if (!need || cls < 0 || cls >= kClassCount || *need > PlainBytes(cls)) return false;
    PlainBuffer plain(PlainBytes(cls));
    uint8_t* w = plain.bytes.data();
    PutLe(w, files.size(), 4);
    w += 4;
    for (const HiddenFile& f : files) {
        PutLe(w, f.name.size(), 2);
        std::memcpy(w + 2, f.name.data(), f.name.size());
        PutLe(w + 2 + f.name.size(), f.body.size(), 8);
        w += 2 + f.name.size() + 8;
    }
    for (const HiddenFile& f : files) {
        if (!f.body.empty()) std::memcpy(w, f.body.data(), f.body.size());
        w += f.body.size();
    }
    sealed.assign(SealedBytes(cls), 0);
    crypto_secretstream_xchacha20poly1305_state st;
    crypto_secretstream_xchacha20poly1305_init_push(&st, sealed.data(), key.data());
    const uint8_t ad = uint8_t(cls);
    const uint64_t messages = Messages(cls);
    uint64_t in = 0, out = kHeader;
    for (uint64_t k = 0; k < messages; ++k) {
        const uint64_t n = MessagePlain(cls, k);
        const uint8_t tag = k + 1 == messages ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                              : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        crypto_secretstream_xchacha20poly1305_push(&st, sealed.data() + out, nullptr, plain.bytes.data() + in, n,
                                                   k == 0 ? &ad : nullptr, k == 0 ? 1 : 0, tag);
        in += n;
        out += n + kOverhead;
    }
    sodium_memzero(&st, sizeof st);
    return true;
}

std::optional<std::vector<HiddenFile>> Open(const std::vector<uint8_t>& sealed, int cls, const Key& key) {
    if (cls < 0 || cls >= kClassCount || sealed.size() != SealedBytes(cls)) return std::nullopt;
    crypto_secretstream_xchacha20poly1305_state st;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&st, sealed.data(), key.data()) != 0) return std::nullopt;
    PlainBuffer plain(PlainBytes(cls));
    const uint8_t ad = uint8_t(cls);
    const uint64_t messages = Messages(cls);
    uint64_t in = kHeader, out = 0;
    bool ok = true;
    for (uint64_t k = 0; k < messages && ok; ++k) {
        const uint64_t n = MessagePlain(cls, k);
        unsigned char tag = 0;
        ok = crypto_secretstream_xchacha20poly1305_pull(&st, plain.bytes.data() + out, nullptr, &tag,
                                                        sealed.data() + in, n + kOverhead, k == 0 ? &ad : nullptr,
                                                        k == 0 ? 1 : 0) == 0 &&
             tag == (k + 1 == messages ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                       : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        in += n + kOverhead;
        out += n;
    }
    sodium_memzero(&st, sizeof st);
    if (!ok) return std::nullopt;
    return Parse(plain.bytes);
}

}  // namespace tovi::stealth::adaptive
