/*
 * Packs files into one zero-filled plain buffer, seals it as an authenticated stream of a size
 * fixed beforehand, and reverses both steps. The message boundaries are not stored: SealStream and
 * OpenStream compute them from the sealed size alone through the same three Stream functions, so a
 * change there makes earlier streams unreadable. Seal and Open are the entry points by size class,
 * and use the stream key that DeriveKeys must have filled first. Parse sees the plain bytes only
 * after every message has been authenticated.
 */
#include "engine/stealth/StealthSeal.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "engine/stealth/StealthPlan.h"

namespace tovi::stealth {
namespace {

// Exactly the context length, with no terminating zero. It enters every subkey, so changing it
// changes all three keys.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES] = {'T', 'o', 'v', 'i', 'S', 't', 'l', 't'};
// The size arithmetic uses its own constants; these checks tie them to the library's, or the
// offsets into the sealed bytes would be wrong.
static_assert(crypto_secretstream_xchacha20poly1305_HEADERBYTES == kStreamHeaderBytes);
static_assert(crypto_secretstream_xchacha20poly1305_ABYTES == kMessageOverhead);

// Plain text never outlives its use unwiped.
struct PlainBuffer {
    // Sized once and not grown afterwards: a reallocation would free the old block without wiping
    // it.
    std::vector<uint8_t> bytes;
    explicit PlainBuffer(size_t n) : bytes(n) {}
    ~PlainBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Writes the low n bytes of v, lowest first, and drops the rest. The limits on file count and name
// length keep those values within their 4 and 2 bytes.
void PutLe(uint8_t* p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Parses the file list and bodies; the filling after them must be zeros.
std::optional<std::vector<HiddenFile>> Parse(const std::vector<uint8_t>& plain) {
    const uint8_t* p = plain.data();
    uint64_t left = plain.size();
    // Hands out the next n bytes, or null when fewer are left. Comparing n with what is left,
    // before moving the pointer, keeps a huge size field from running past the buffer.
    auto take = [&](uint64_t n) -> const uint8_t* {
        if (n > left) return nullptr;
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    };
    const uint8_t* c = take(4);
    if (!c) return std::nullopt;
    const uint64_t count = GetLe(c, 4);
    // Checked before the two vectors are allocated, so a bad count cannot ask for billions of
    // entries.
    if (count > kMaxFiles) return std::nullopt;
    std::vector<HiddenFile> files(count);
    std::vector<uint64_t> sizes(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* len = take(2);
        if (!len) return std::nullopt;
        const uint64_t nameLen = GetLe(len, 2);
        const uint8_t* name = nameLen <= kMaxNameBytes ? take(nameLen) : nullptr;
        const uint8_t* size = name ? take(8) : nullptr;
        if (!size) return std::nullopt;
        files[i].name.assign(reinterpret_cast<const char*>(name), nameLen);
        sizes[i] = GetLe(size, 8);
    }
    // The bodies follow the whole list in the same order, which is why the sizes had to be kept
    // from the first pass.
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* body = take(sizes[i]);
        if (!body) return std::nullopt;
        files[i].body.assign(body, body + sizes[i]);
    }
    if (left && !sodium_is_zero(p, left)) return std::nullopt;
    return files;
}

}  // namespace

// Counts the same layout that SealStream writes and Parse reads, so the three must change
// together. One file with an 8-byte name and a 100-byte body takes 4 + 2 + 8 + 8 + 100 = 122
// bytes.
std::optional<uint64_t> PlainBytesFor(const std::vector<HiddenFile>& files) {
    if (files.size() > kMaxFiles) return std::nullopt;
    uint64_t n = 4;
    for (const HiddenFile& f : files) {
        if (f.name.size() > kMaxNameBytes) return std::nullopt;
        n += 2 + f.name.size() + 8 + f.body.size();
    }
    return n;
}

Keys::~Keys() {
    // sodium_memzero is not optimised away, as a plain memset before the end of an object's life
    // can be.
    sodium_memzero(stream.data(), stream.size());
    sodium_memzero(select.data(), select.size());
    sodium_memzero(mask.data(), mask.size());
}

bool DeriveKeys(const std::string& password, const uint8_t* salt, passwordkey::KeyCache& cache, Keys& keys) {
    const uint8_t* master = cache.Key(password, salt, passwordkey::DefaultCost());
    if (!master) return false;
    // The numbers 1, 2 and 3 are what make the subkeys differ. They must stay as they are, or
    // existing carriers no longer open.
    crypto_kdf_derive_from_key(keys.stream.data(), keys.stream.size(), 1, kKdfContext, master);
    crypto_kdf_derive_from_key(keys.select.data(), keys.select.size(), 2, kKdfContext, master);
    crypto_kdf_derive_from_key(keys.mask.data(), keys.mask.size(), 3, kKdfContext, master);
    return true;
}

uint64_t StreamMessages(uint64_t sealedBytes) {
    const uint64_t framed = sealedBytes > kStreamHeaderBytes ? sealedBytes - kStreamHeaderBytes : 0;
    const uint64_t full = kMessagePlainBytes + kMessageOverhead;
    // Rounds up to whole messages of 65553 sealed bytes, and gives at least one. A sealed size of
    // 65577 makes one full message; one byte more makes two.
    return std::max<uint64_t>(1, (framed + full - 1) / full);
}

uint64_t StreamPlainBytes(uint64_t sealedBytes) {
    const uint64_t framing = kStreamHeaderBytes + kMessageOverhead * StreamMessages(sealedBytes);
    // Gives 0 when framing leaves no room, which both SealStream and OpenStream refuse. 256 sealed
    // bytes leave 256 - 24 - 17 = 215.
    return sealedBytes > framing ? sealedBytes - framing : 0;
}

// Spread evenly, so that no message is empty or over-full whatever the size.
uint64_t StreamMessagePlain(uint64_t sealedBytes, uint64_t k) {
    const uint64_t m = StreamMessages(sealedBytes), plain = StreamPlainBytes(sealedBytes);
    // The first plain % m messages take one byte more. 65579 sealed bytes hold 65521 plain bytes
    // in two messages, of 32761 and 32760.
    return plain / m + (k < plain % m ? 1 : 0);
}

bool SealStream(const std::vector<HiddenFile>& files, uint64_t sealedBytes, uint8_t classByte, const StreamKey& key,
                std::vector<uint8_t>& sealed) {
    const std::optional<uint64_t> need = PlainBytesFor(files);
    const uint64_t plainBytes = StreamPlainBytes(sealedBytes);
    // Everything that can be refused is refused here, before sealed is touched; the copies below
    // rely on the total having been checked.
    if (!need || plainBytes == 0 || *need > plainBytes) return false;
    PlainBuffer plain(plainBytes);   // zeros: the filling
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
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!f.body.empty()) std::memcpy(w, f.body.data(), f.body.size());
        w += f.body.size();
    }
    sealed.assign(sealedBytes, 0);
    crypto_secretstream_xchacha20poly1305_state st;
    // Writes the random header into the first 24 bytes, so the messages start after it.
    crypto_secretstream_xchacha20poly1305_init_push(&st, sealed.data(), key.data());
    // The class travels as the first message's additional data: a reader that
    // took a wrong class from damaged samples cannot open the stream.
    const uint64_t messages = StreamMessages(sealedBytes);
    uint64_t in = 0, out = kStreamHeaderBytes;
    for (uint64_t k = 0; k < messages; ++k) {
        const uint64_t n = StreamMessagePlain(sealedBytes, k);
        // The final tag marks the true end of the stream, so OpenStream can tell a shortened one
        // from a complete one.
        const uint8_t tag = k + 1 == messages ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                              : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        crypto_secretstream_xchacha20poly1305_push(&st, sealed.data() + out, nullptr, plain.bytes.data() + in, n,
                                                   k == 0 ? &classByte : nullptr, k == 0 ? 1 : 0, tag);
        in += n;
        // After the last message this equals sealedBytes, since the plain bytes were computed by
        // taking off exactly this framing.
        out += n + kMessageOverhead;
    }
    sodium_memzero(&st, sizeof st);
    return true;
}

std::optional<std::vector<HiddenFile>> OpenStream(const std::vector<uint8_t>& sealed, uint8_t classByte,
                                                  const StreamKey& key) {
    const uint64_t sealedBytes = sealed.size();
    const uint64_t plainBytes = StreamPlainBytes(sealedBytes);
    // Also ensures that the header read below lies inside the buffer, as at least 42 sealed bytes
    // are needed for one plain byte.
    if (plainBytes == 0) return std::nullopt;
    crypto_secretstream_xchacha20poly1305_state st;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&st, sealed.data(), key.data()) != 0) return std::nullopt;
    PlainBuffer plain(plainBytes);
    const uint64_t messages = StreamMessages(sealedBytes);
    uint64_t in = kStreamHeaderBytes, out = 0;
    bool ok = true;
    for (uint64_t k = 0; k < messages && ok; ++k) {
        const uint64_t n = StreamMessagePlain(sealedBytes, k);
        unsigned char tag = 0;
        // The class byte must match the one given at sealing, and the tag must fit the message's
        // place. The first failure ends the loop, and nothing decrypted so far is returned.
        ok = crypto_secretstream_xchacha20poly1305_pull(&st, plain.bytes.data() + out, nullptr, &tag,
                                                        sealed.data() + in, n + kMessageOverhead,
                                                        k == 0 ? &classByte : nullptr, k == 0 ? 1 : 0) == 0 &&
             tag == (k + 1 == messages ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                       : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        in += n + kMessageOverhead;
        out += n;
    }
    sodium_memzero(&st, sizeof st);
    if (!ok) return std::nullopt;
    return Parse(plain.bytes);
}

bool Seal(const std::vector<HiddenFile>& files, int cls, const Keys& keys, std::vector<uint8_t>& sealed) {
    if (cls < 0 || cls >= kClassCount) return false;
    // The cast loses nothing, because classes stay below 128.
    return SealStream(files, SealedBytes(cls), uint8_t(cls), keys.stream, sealed);
}

std::optional<std::vector<HiddenFile>> Open(const std::vector<uint8_t>& sealed, int cls, const Keys& keys) {
    // The exact size is required because the message boundaries follow from it: class 5 opens only
    // from 608 bytes.
    if (cls < 0 || cls >= kClassCount || sealed.size() != SealedBytes(cls)) return std::nullopt;
    return OpenStream(sealed, uint8_t(cls), keys.stream);
}

}  // namespace tovi::stealth
