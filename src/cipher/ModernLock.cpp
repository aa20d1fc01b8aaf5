#include "cipher/ModernLock.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/OutputFile.h"
#include "core/PosixIo.h"

namespace tovi::modernlock {
namespace {

constexpr char kMagic[8] = {'T', 'o', 'v', 'i', 'L', 'o', 'c', 'k'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kArgon2id13 = 1;
constexpr size_t kStreamHeader = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr size_t kA = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr size_t kParamBytes = 36;   // magic to salt: the first message's additional data
static_assert(kParamBytes + kStreamHeader == kHeaderBytes);
static_assert(kStreamHeader == 24 && kSaltBytes == crypto_pwhash_SALTBYTES);

// What an unlock accepts from a header: a hostile carrier must not make us
// spend minutes or gigabytes.
constexpr uint32_t kMaxOps = 64;
constexpr uint32_t kMaxMemKiB = 1024 * 1024;   // 1 GiB

std::optional<Cost> g_testCost;

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly n bytes; false at a short file or an error (errno 0 for short).
bool ReadExactly(int fd, uint8_t* p, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = 0;
            return false;
        }
        got += size_t(r);
    }
    return true;
}

void CutName(std::string& name) {
    if (name.size() <= kMaxNameBytes) return;
    size_t cut = kMaxNameBytes;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
}

// Wipes a buffer of plain text when it goes.
struct PlainBuffer {
    std::vector<uint8_t> bytes;
    explicit PlainBuffer(size_t n) : bytes(n) {}
    ~PlainBuffer() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct Opened {
    crypto_secretstream_xchacha20poly1305_state state;
    std::string name;
    uint64_t size = 0;
};

// Reads the header and the first message; `fd` is then at the content.
Result OpenLocked(int fd, const std::string& password, KeyCache& keys, Opened& o) {
    uint8_t head[kHeaderBytes];
    if (!ReadExactly(fd, head, sizeof head)) return {errno ? Failure::kCannotRead : Failure::kWrongOrDamaged, {}};
    if (!LooksLocked(head, sizeof head) || head[9] != kArgon2id13) return {Failure::kWrongOrDamaged, {}};
    const Cost cost{Get32(head + 12), Get32(head + 16)};
    if (cost.opslimit < crypto_pwhash_OPSLIMIT_MIN || cost.opslimit > kMaxOps ||
        uint64_t(cost.memlimitKiB) * 1024 < crypto_pwhash_MEMLIMIT_MIN || cost.memlimitKiB > kMaxMemKiB)
        return {Failure::kWrongOrDamaged, {}};
    const uint8_t* key = keys.Key(password, head + 20, cost);
    if (!key) return {Failure::kNoKey, {}};
    if (crypto_secretstream_xchacha20poly1305_init_pull(&o.state, head + kParamBytes, key) != 0)
        return {Failure::kWrongOrDamaged, {}};
    uint8_t sealed[kNameAreaBytes + kA];
    if (!ReadExactly(fd, sealed, sizeof sealed)) return {errno ? Failure::kCannotRead : Failure::kWrongOrDamaged, {}};
    PlainBuffer plain(kNameAreaBytes);
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&o.state, plain.bytes.data(), nullptr, &tag, sealed, sizeof sealed,
                                                   head, kParamBytes) != 0 ||
        tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
        return {Failure::kWrongOrDamaged, {}};
    o.size = Get64(plain.bytes.data());
    const size_t nameLen = size_t(plain.bytes[8]) | size_t(plain.bytes[9]) << 8;
    if (nameLen > kMaxNameBytes) return {Failure::kWrongOrDamaged, {}};
    o.name.assign(reinterpret_cast<const char*>(plain.bytes.data() + 10), nameLen);
    return {};
}

}  // namespace

Cost DefaultCost() {
    if (g_testCost) return *g_testCost;
    // Argon2id, 3 passes over 128 MiB: about half a second on a current desktop.
    return {3, 128 * 1024};
}

void SetCostForTesting(std::optional<Cost> cost) { g_testCost = cost; }

KeyCache::~KeyCache() { Clear(); }

void KeyCache::Clear() {
    for (Entry& e : entries_) {
        sodium_memzero(e.key.data(), e.key.size());
        sodium_memzero(e.password.data(), e.password.size());
    }
    entries_.clear();
    hideSalt_.reset();
}

const uint8_t* KeyCache::Key(const std::string& password, const uint8_t* salt, Cost cost) {
    if (!SodiumReady() || password.size() > kMaxPasswordBytes) return nullptr;
    for (const Entry& e : entries_)
        if (e.cost == cost && e.password == password && std::memcmp(e.salt.data(), salt, kSaltBytes) == 0)
            return e.key.data();
    Entry e;
    e.password = password;
    std::memcpy(e.salt.data(), salt, kSaltBytes);
    e.cost = cost;
    if (crypto_pwhash(e.key.data(), e.key.size(), password.data(), password.size(), salt, cost.opslimit,
                      size_t(cost.memlimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        sodium_memzero(e.key.data(), e.key.size());
        sodium_memzero(e.password.data(), e.password.size());
        return nullptr;
    }
    entries_.push_back(std::move(e));
    return entries_.back().key.data();
}

const uint8_t* KeyCache::HideSalt() {
    if (!hideSalt_) {
        if (!SodiumReady()) return nullptr;
        hideSalt_.emplace();
        randombytes_buf(hideSalt_->data(), hideSalt_->size());
    }
    return hideSalt_->data();
}

bool LooksLocked(const uint8_t* data, size_t n) {
    return n >= kHeaderBytes && std::memcmp(data, kMagic, sizeof kMagic) == 0 && data[8] == kVersion;
}

Result Lock(const std::string& source, const std::string& nameIn, const std::string& dest,
            const std::string& password, KeyCache& keys, bool replace, const Progress& progress) {
    const uint8_t* salt = keys.HideSalt();
    const Cost cost = DefaultCost();
    const uint8_t* key = salt ? keys.Key(password, salt, cost) : nullptr;
    if (!key) return {Failure::kNoKey, {}};
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {Failure::kCannotOpen, {}};
    const int64_t size = FileLength(source);
    if (size < 0) return {Failure::kCannotRead, {}};

    uint8_t head[kHeaderBytes] = {};
    std::memcpy(head, kMagic, sizeof kMagic);
    head[8] = kVersion;
    head[9] = kArgon2id13;
    Put32(head + 12, cost.opslimit);
    Put32(head + 16, cost.memlimitKiB);
    std::memcpy(head + 20, salt, kSaltBytes);
    crypto_secretstream_xchacha20poly1305_state st;
    crypto_secretstream_xchacha20poly1305_init_push(&st, head + kParamBytes, key);

    OutputFile out;
    OutputOutcome w = out.Open(dest, {.replace = replace});
    if (!w) return {Failure::kCannotWrite, w.message};
    w = out.Write(head, sizeof head);

    std::string name = nameIn;
    CutName(name);
    PlainBuffer plain(std::max(kNameAreaBytes, kChunkBytes));
    std::vector<uint8_t> sealed(plain.bytes.size() + kA);
    Put64(plain.bytes.data(), uint64_t(size));
    plain.bytes[8] = uint8_t(name.size());
    plain.bytes[9] = uint8_t(name.size() >> 8);
    std::memcpy(plain.bytes.data() + 10, name.data(), name.size());
    std::memset(plain.bytes.data() + 10 + name.size(), 0, kNameAreaBytes - 10 - name.size());
    crypto_secretstream_xchacha20poly1305_push(&st, sealed.data(), nullptr, plain.bytes.data(), kNameAreaBytes, head,
                                               kParamBytes, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
    if (w) w = out.Write(sealed.data(), kNameAreaBytes + kA);

    // The content: whole chunks, the last one (empty for an empty file) final.
    uint64_t done = 0;
    do {
        if (!w) break;
        const size_t n = size_t(std::min<uint64_t>(kChunkBytes, uint64_t(size) - done));
        if (!ReadExactly(in.get(), plain.bytes.data(), n)) {
            sodium_memzero(&st, sizeof st);
            return {Failure::kCannotRead, {}};
        }
        done += n;
        const unsigned char tag = done == uint64_t(size) ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                         : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        crypto_secretstream_xchacha20poly1305_push(&st, sealed.data(), nullptr, plain.bytes.data(), n, nullptr, 0, tag);
        w = out.Write(sealed.data(), n + kA);
        if (progress) progress(int64_t(done), size);
    } while (done < uint64_t(size));
    sodium_memzero(&st, sizeof st);
    if (w) w = out.Commit();
    if (!w) return {Failure::kCannotWrite, w.message};
    return {};
}

Result Unlock(const std::string& source, const std::string& dest, const std::string& password, KeyCache& keys,
              bool replace, std::string* name, const Progress& progress) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {Failure::kCannotOpen, {}};
    Opened o;
    if (Result r = OpenLocked(in.get(), password, keys, o); !r) return r;
    const int64_t total = FileLength(source);
    // The size decides how many messages follow; a file that disagrees is damaged.
    const uint64_t chunks = o.size == 0 ? 1 : (o.size + kChunkBytes - 1) / kChunkBytes;
    if (total < 0 || uint64_t(total) - kHeaderBytes - kNameAreaBytes - kA != o.size + chunks * kA) {
        sodium_memzero(&o.state, sizeof o.state);
        return {Failure::kWrongOrDamaged, {}};
    }
    OutputFile out;
    OutputOutcome w = out.Open(dest, {.replace = replace});
    if (!w) return {Failure::kCannotWrite, w.message};
    PlainBuffer plain(kChunkBytes);
    std::vector<uint8_t> sealed(kChunkBytes + kA);
    uint64_t done = 0;
    Result result;
    for (uint64_t i = 0; i < chunks && w; ++i) {
        const size_t n = size_t(std::min<uint64_t>(kChunkBytes, o.size - done));
        unsigned char tag = 0;
        if (!ReadExactly(in.get(), sealed.data(), n + kA)) {
            result = {errno ? Failure::kCannotRead : Failure::kWrongOrDamaged, {}};
            break;
        }
        const unsigned char want = i + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                   : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        if (crypto_secretstream_xchacha20poly1305_pull(&o.state, plain.bytes.data(), nullptr, &tag, sealed.data(),
                                                       n + kA, nullptr, 0) != 0 ||
            tag != want) {
            result = {Failure::kWrongOrDamaged, {}};
            break;
        }
        w = out.Write(plain.bytes.data(), n);
        done += n;
        if (progress) progress(int64_t(done), int64_t(o.size));
    }
    sodium_memzero(&o.state, sizeof o.state);
    if (!result) return result;   // the writer abandons what it holds
    if (w) w = out.Commit();
    if (!w) return {Failure::kCannotWrite, w.message};
    if (name) *name = o.name;
    return {};
}

Result PeekName(const std::string& source, const std::string& password, KeyCache& keys, std::string& name,
                uint64_t& size) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {Failure::kCannotOpen, {}};
    Opened o;
    Result r = OpenLocked(in.get(), password, keys, o);
    sodium_memzero(&o.state, sizeof o.state);
    if (!r) return r;
    name = o.name;
    size = o.size;
    return {};
}

}  // namespace tovi::modernlock
