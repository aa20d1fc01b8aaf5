/*
 * Turns a file into an encrypted, authenticated stream and back. Lock writes a clear header, a
 * sealed first message with size and name, then the content in chunks, the last one tagged final.
 * Unlock and PeekName share OpenLocked, which parses the header, gets the key from the KeyCache
 * and opens the first message; the stream state left in Opened then continues with the content.
 * Messages must be pulled in the order they were pushed, since the state advances with each.
 * Output is committed only after the last chunk has passed.
 */
#include "cipher/ModernLock.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "cipher/FileOps.h"
#include "core/OutputFile.h"
#include "core/PosixIo.h"

namespace tovi::modernlock {
namespace {

constexpr char kMagic[kMagicBytes] = {'T', 'o', 'v', 'i', 'L', 'o', 'c', 'k'};
constexpr uint8_t kVersion1 = 1;
constexpr uint8_t kArgon2id13 = 1;
constexpr size_t kStreamHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr size_t kA = crypto_secretstream_xchacha20poly1305_ABYTES;
// Magic to salt, then (version 2) the place: the first message's additional data.
constexpr size_t kParamBytesV1 = 36;
// Magic at 0, version at 8, key derivation at 9, cost at 12 and 16, salt at 20, place at 36 to 43.
// The stream header follows: 44 + 24 = 68, and for version 1 36 + 24 = 60.
constexpr size_t kParamBytes = 44;
static_assert(kParamBytes + kStreamHeader == kHeaderBytes && kParamBytesV1 + kStreamHeader == kHeaderBytesV1);
static_assert(kStreamHeader == 24);


// Least significant byte first, whatever the host: 131072 (0x20000) is stored as 00 00 02 00.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint64_t Get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void CutName(std::string& name) {
    if (name.size() <= kMaxNameBytes) return;
    // name[cut] is the first byte to go. If it is a UTF-8 continuation byte, its character began
    // earlier and the cut moves back to that start: a three-byte character at 1013 to 1015 is
    // dropped whole, leaving 1013 bytes.
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
}

// Wipes a buffer of plain text when it goes.
struct PlainBuffer {
    // Must not grow after construction: a reallocation would free the old block without wiping it.
    std::vector<uint8_t> bytes;
    explicit PlainBuffer(size_t n) : bytes(n) {}
    ~PlainBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Stream state is key material: wiped on every way out.
struct Stream {
    crypto_secretstream_xchacha20poly1305_state state{};
    ~Stream() { sodium_memzero(&state, sizeof state); }
};

struct Opened {
    Stream stream;
    std::string name;
    uint64_t size = 0;
    size_t headerBytes = 0;
    ~Opened() { sodium_memzero(name.data(), name.size()); }
};

// Reads exactly n bytes; false at a short file or an error (errno 0 for short).
bool ReadExactly(const LockedReader& in, uint8_t* p, size_t n) {
    errno = 0;
    return in(p, n);
}

// Holds the reader by reference, so the reader has to outlive the returned function.
LockedReader FromFile(fileops::Reader& in) {
    return [&in](uint8_t* p, size_t n) { return in.Read(p, n); };
}

// Relies on ReadExactly having zeroed errno, so call it right after the failed read, before
// anything else can set errno.
Failure ReadFailure() { return errno ? Failure::kCannotRead : Failure::kWrongOrDamaged; }

// Reads the header and the first message; `in` is then at the content.
Result OpenLocked(const LockedReader& in, const std::string& password, KeyCache& keys, Opened& o) {
    uint8_t head[kHeaderBytes];
    // Only the shorter header is read at first. Taking 68 bytes from a version 1 body would
    // swallow the first 8 bytes of its sealed message.
    if (!ReadExactly(in, head, kHeaderBytesV1)) return {ReadFailure(), {}};
    size_t got = kHeaderBytesV1;
    if (StartsWithMagic(head, got) && head[8] == kVersion) {
        if (!ReadExactly(in, head + got, kHeaderBytes - got)) return {ReadFailure(), {}};
        got = kHeaderBytes;
    }
    const std::optional<Params> params = ReadParams(head, got);
    // The cost is not authenticated until the first message is opened, so its limits are checked
    // before any memory or time is spent on the key.
    if (!params || !CostAccepted(params->cost)) return {Failure::kWrongOrDamaged, {}};
    const size_t adBytes = params->version == kVersion ? kParamBytes : kParamBytesV1;
    o.headerBytes = adBytes + kStreamHeader;
    const uint8_t* key = keys.Key(password, head + 20, params->cost);
    if (!key) return {Failure::kNoKey, {}};
    if (crypto_secretstream_xchacha20poly1305_init_pull(&o.stream.state, head + adBytes, key) != 0)
        return {Failure::kWrongOrDamaged, {}};
    uint8_t sealed[kNameAreaBytes + kA];
    if (!ReadExactly(in, sealed, sizeof sealed)) return {ReadFailure(), {}};
    PlainBuffer plain(kNameAreaBytes);
    unsigned char tag = 0;
    // The header up to the stream header goes in as additional data, so a changed cost, salt or
    // place fails here. A wrong password fails the same way, which is why the two share one
    // result.
    if (crypto_secretstream_xchacha20poly1305_pull(&o.stream.state, plain.bytes.data(), nullptr, &tag, sealed,
                                                   sizeof sealed, head, adBytes) != 0 ||
        tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
        return {Failure::kWrongOrDamaged, {}};
    o.size = Get64(plain.bytes.data());
    const size_t nameLen = size_t(plain.bytes[8]) | size_t(plain.bytes[9]) << 8;
    // Two bytes can state up to 65535, but only 1014 bytes follow them in the buffer.
    if (nameLen > kMaxNameBytes) return {Failure::kWrongOrDamaged, {}};
    o.name.assign(reinterpret_cast<const char*>(plain.bytes.data() + 10), nameLen);
    return {};
}

}  // namespace

bool StartsWithMagic(const uint8_t* data, size_t n) {
    return n >= kMagicBytes && std::memcmp(data, kMagic, kMagicBytes) == 0;
}

std::optional<Params> ReadParams(const uint8_t* data, size_t n) {
    if (!StartsWithMagic(data, n) || n < kHeaderBytesV1) return std::nullopt;
    Params p;
    p.version = data[8];
    if ((p.version != kVersion1 && p.version != kVersion) || data[9] != kArgon2id13) return std::nullopt;
    // The first check covers version 1 only; a version 2 header of 60 to 67 bytes is refused here,
    // before the place is read.
    if (p.version == kVersion && n < kHeaderBytes) return std::nullopt;
    p.cost = {Get32(data + 12), Get32(data + 16)};
    std::memcpy(p.salt.data(), data + 20, kSaltBytes);
    if (p.version == kVersion) p.place = {Get32(data + 36), Get32(data + 40)};
    return p;
}

// Does not look at the cost, so a body can look locked and still be refused by OpenLocked.
bool LooksLocked(const uint8_t* data, size_t n) { return ReadParams(data, n).has_value(); }

Result Lock(const std::string& source, const std::string& nameIn, const std::string& dest,
            const std::string& password, KeyCache& keys, bool replace, Place place, const Progress& progress) {
    // Locks sharing a KeyCache share this salt and so one derivation; the random stream header
    // still makes each stream its own.
    const uint8_t* salt = keys.HideSalt();
    const Cost cost = DefaultCost();
    const uint8_t* key = salt ? keys.Key(password, salt, cost) : nullptr;
    if (!key) return {Failure::kNoKey, {}};
    fileops::Reader in;
    if (!in.Open(source)) return {Failure::kCannotOpen, {}};
    const int64_t size = in.Size();

    uint8_t head[kHeaderBytes] = {};
    std::memcpy(head, kMagic, sizeof kMagic);
    head[8] = kVersion;
    head[9] = kArgon2id13;
    Put32(head + 12, cost.opslimit);
    Put32(head + 16, cost.memlimitKiB);
    std::memcpy(head + 20, salt, kSaltBytes);
    Put32(head + 36, place.number);
    Put32(head + 40, place.count);
    Stream st;
    // Fills the last 24 bytes of head, so it has to run before head is written.
    crypto_secretstream_xchacha20poly1305_init_push(&st.state, head + kParamBytes, key);

    fileops::Destination out;
    OutputOutcome w = out.Open(dest, replace);
    if (!w) return {Failure::kCannotWrite, w.message, w.error};
    // A failure here is carried in w: the later writes are skipped and it is returned after the
    // loop.
    w = out.Write(head, sizeof head);

    std::string name = nameIn;
    CutName(name);
    PlainBuffer plain(std::max(kNameAreaBytes, kChunkBytes));
    std::vector<uint8_t> sealed(plain.bytes.size() + kA);
    Put64(plain.bytes.data(), uint64_t(size));
    plain.bytes[8] = uint8_t(name.size());
    plain.bytes[9] = uint8_t(name.size() >> 8);
    std::memcpy(plain.bytes.data() + 10, name.data(), name.size());
    sodium_memzero(name.data(), name.size());
    std::memset(plain.bytes.data() + 10 + name.size(), 0, kNameAreaBytes - 10 - name.size());
    // The whole area is sealed whatever the name's length, so the size of the locked file does not
    // reveal it.
    crypto_secretstream_xchacha20poly1305_push(&st.state, sealed.data(), nullptr, plain.bytes.data(), kNameAreaBytes,
                                               head, kParamBytes, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    if (w) w = out.Write(sealed.data(), kNameAreaBytes + kA);

    // The content: whole chunks, the last one (empty for an empty file) final.
    uint64_t done = 0;
    // Runs at least once, so an empty file still gets its final message. 100000 bytes make chunks
    // of 65536 and 34464; 131072 make two full ones, the second final, with no empty one after it.
    do {
        if (!w) break;
        const size_t n = size_t(std::min<uint64_t>(kChunkBytes, uint64_t(size) - done));
        errno = 0;
        // A source that has become shorter since Size was taken ends here, and the uncommitted
        // output is dropped.
        if (!in.Read(plain.bytes.data(), n)) return {Failure::kCannotRead, {}};
        done += n;
        const unsigned char tag = done == uint64_t(size) ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                         : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        crypto_secretstream_xchacha20poly1305_push(&st.state, sealed.data(), nullptr, plain.bytes.data(), n, nullptr,
                                                   0, tag);
        w = out.Write(sealed.data(), n + kA);
        if (progress) progress(int64_t(done), size);
    } while (done < uint64_t(size));
    if (w) w = out.Commit();
    if (!w) return {Failure::kCannotWrite, w.message, w.error};
    return {};
}

Result Unlock(const std::string& source, const std::string& dest, const std::string& password, KeyCache& keys,
              bool replace, std::string* name, const Progress& progress) {
    fileops::Reader in;
    if (!in.Open(source)) return {Failure::kCannotOpen, {}};
    return Unlock(FromFile(in), in.Size(), dest, password, keys, replace, name, progress);
}

Result Unlock(const LockedReader& in, int64_t total, const std::string& dest, const std::string& password,
              KeyCache& keys, bool replace, std::string* name, const Progress& progress) {
    Opened o;
    if (Result r = OpenLocked(in, password, keys, o); !r) return r;
    // The size decides how many messages follow; a file that disagrees is damaged.
    const uint64_t chunks = o.size == 0 ? 1 : (o.size + kChunkBytes - 1) / kChunkBytes;
    const uint64_t before = o.headerBytes + kNameAreaBytes + kA;
    // The test against before comes first so that the subtraction cannot wrap. For version 2,
    // before is 68 + 1024 + 17 = 1109, so 100000 plain bytes need a total of 1109 + 100000 + 2 *
    // 17 = 101143.
    if (total < 0 || uint64_t(total) < before || o.size > uint64_t(total) ||
        uint64_t(total) - before != o.size + chunks * kA)
        return {Failure::kWrongOrDamaged, {}};
    fileops::Destination out;
    OutputOutcome w = out.Open(dest, replace);
    if (!w) return {Failure::kCannotWrite, w.message, w.error};
    PlainBuffer plain(kChunkBytes);
    std::vector<uint8_t> sealed(kChunkBytes + kA);
    uint64_t done = 0;
    for (uint64_t i = 0; i < chunks && w; ++i) {
        const size_t n = size_t(std::min<uint64_t>(kChunkBytes, o.size - done));
        unsigned char tag = 0;
        if (!ReadExactly(in, sealed.data(), n + kA)) return {ReadFailure(), {}};   // the writer drops what it holds
        // The final tag must sit on the last chunk and nowhere earlier, so a stream that ends too
        // soon or goes on too long is refused.
        const unsigned char want = i + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                   : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        if (crypto_secretstream_xchacha20poly1305_pull(&o.stream.state, plain.bytes.data(), nullptr, &tag,
                                                       sealed.data(), n + kA, nullptr, 0) != 0 ||
            tag != want)
            return {Failure::kWrongOrDamaged, {}};
        w = out.Write(plain.bytes.data(), n);
        done += n;
        if (progress) progress(int64_t(done), int64_t(o.size));
    }
    if (w) w = out.Commit();
    if (!w) return {Failure::kCannotWrite, w.message, w.error};
    // Set only after the commit; on failure the caller's string is left as it was.
    if (name) *name = o.name;
    return {};
}

Result PeekName(const std::string& source, const std::string& password, KeyCache& keys, std::string& name,
                uint64_t& size) {
    fileops::Reader in;
    if (!in.Open(source)) return {Failure::kCannotOpen, {}};
    return PeekName(FromFile(in), password, keys, name, size);
}

// The size returned is authenticated but, unlike in Unlock, not compared with the number of bytes
// present.
Result PeekName(const LockedReader& in, const std::string& password, KeyCache& keys, std::string& name,
                uint64_t& size) {
    Opened o;
    if (Result r = OpenLocked(in, password, keys, o); !r) return r;
    name = o.name;
    size = o.size;
    return {};
}

}  // namespace tovi::modernlock
