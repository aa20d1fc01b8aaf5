#include "cipher/clsEncryp.h"

#include <sodium.h>

#include "cipher/ModernLock.h"
#include "core/Module.h"

#include "cipher/Algorithms.h"
#include "cipher/CryptoProvider.h"
#include "cipher/FileOps.h"
#include "core/MsgBox.h"
#include "core/OutputFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tovi {
namespace {

using crypto::Context;
using crypto::Hash;
using crypto::Key;

constexpr char kBaseProvider[] = "Microsoft Base Cryptographic Provider v1.0";
constexpr char kEnhancedProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

constexpr int32_t kChunkBySpeed[11] = {1000, 2000, 4000, 8000, 16000, 30000, 40000, 50000, 60000, 80000, 100000};

// Numbers for faults that have no failure code of their own; they follow the
// run-time error numbers the original platform gives the same faults.
constexpr int32_t kFaultBadArgument = 5;   // negative offset
constexpr int32_t kFaultOverflow = 6;      // 2 GB and more
constexpr int32_t kFaultOutOfMemory = 7;
constexpr int32_t kFaultEmptyBuffer = 9;   // nothing to process
constexpr int32_t kFaultInternal = 51;

// Ends the running operation; caught at the operation's top.
struct Failure {
    int32_t number;
    std::string text;
};

[[noreturn]] void Fail(int code, std::string text) { throw Failure{clsEncryp::kErrBase + code, std::move(text)}; }
[[noreturn]] void Fault(int32_t number, const char* text) { throw Failure{number, text}; }
[[noreturn]] void EmptyBuffer() { Fault(kFaultEmptyBuffer, "Subscript out of range"); }

// Nearest whole number of num/den, halves to the even neighbour (num >= 0, den > 0).
int32_t RoundHalfEven(int64_t num, int64_t den) {
    int64_t q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return static_cast<int32_t>(q);
}

template <class F, class... A>
void Emit(const F& f, A... a) {
    if (f) f(a...);
}

}  // namespace

struct clsEncryp::Impl {
    explicit Impl(clsEncryp& o) : self(o) {}
    clsEncryp& self;

    std::unique_ptr<Context> ProviderHandle;
    int32_t ProviderKind = 0;
    std::unique_ptr<Hash> HashHandle;
    uint8_t Digest[algorithms::kMaxDigestBytes] = {};
    int32_t DigestLength = 0;
    int32_t HashAlgorithm = 0;
    uint32_t HashAlgId = 0;
    int32_t HashState = 0;
    bool DigestReady = false;
    std::string Password;
    int32_t EncryptionAlgorithm = 0;
    int32_t CipherState = 0;
    uint32_t EncryptionAlgId = 0;
    int32_t ChunkSize = 1000;
    int32_t Speed = 0;
    bool ReplaceDestination = true;
    modernlock::KeyCache ModernKeys;
    modernlock::Place ModernPlace;
    size_t lockedPasswordBytes = 0;   // of Password's buffer, kept out of swap

    void ModernLock(const std::string& src, const std::string& dst, int32_t offset);
    void ModernUnlock(const std::string& src, const std::string& dst, int32_t offset);

    void RaiseError(int32_t number, std::string text) {
        if (self.SomeError) self.SomeError(number, text);
    }
    void DoEvents() { Emit(self.DoEvents); }

    bool AcquireProvider() {
        if (ProviderHandle) return true;
        const char* names[2] = {kEnhancedProvider, kBaseProvider};
        for (int i = 0; i < 2; ++i) {
            ProviderKind = 2 - i;
            for (uint32_t flags : {0u, crypto::CRYPT_NEWKEYSET}) {
                ProviderHandle = Context::Acquire(names[i], crypto::PROV_RSA_FULL, flags);
                if (ProviderHandle) return true;
            }
        }
        ShowMessageBox("Fatal Error [Ciphron]",
                       "Unable to get a handle to key containers...\r\n"
                       "Check your registry for the following names:\r\n"
                       "Microsoft Base Cryptographic Provider v1.0\r\n"
                       "Microsoft Enhanced Cryptographic Provider v1.0\r\n"
                       "Without them, Ciphron won't work.",
                       MsgIcon::Stop);
        ProviderKind = 0;
        return false;
    }

    // A key from the password under the current settings, or nullptr.
    std::unique_ptr<Key> DeriveKey() {
        if (!AcquireProvider()) return nullptr;
        std::unique_ptr<Hash> h = Hash::Create(*ProviderHandle, HashAlgId);
        if (!h) return nullptr;
        if (!h->Data(reinterpret_cast<const uint8_t*>(Password.data()), Password.size())) return nullptr;
        return Key::Derive(*ProviderHandle, EncryptionAlgId, *h);
    }

    // The one failure path: whatever ends an operation early sets the state
    // the operation leaves behind, then raises SomeError once.
    template <class Body>
    void RunOp(int32_t& state, int32_t stateOnFailure, Body&& body) {
        try {
            body();
            return;
        } catch (Failure& f) {
            state = stateOnFailure;
            RaiseError(f.number, std::move(f.text));
        } catch (const std::bad_alloc&) {
            state = stateOnFailure;
            RaiseError(kFaultOutOfMemory, "Out of memory");
        } catch (const std::exception&) {
            state = stateOnFailure;
            RaiseError(kFaultInternal, "Internal error");
        }
    }
    template <class Body>
    void RunCipherOp(Body&& body) { RunOp(CipherState, 0, std::forward<Body>(body)); }
    template <class Body>
    void RunHashOp(Body&& body) { RunOp(HashState, 2, std::forward<Body>(body)); }

    // Existence, directory and attribute steps shared by the file operations.
    // Returns the source's state; throws with the operation's texts.
    static fileops::FileInfo CheckExists(const std::string& path) {
        fileops::FileInfo info = fileops::Stat(path);
        if (!info.exists) Fail(1007, "File not found");
        return info;
    }
    static void CheckNotDirectory(const fileops::FileInfo& info, const char* text) {
        if (info.isDirectory) Fail(1021, text);
    }

    void EncryptPieces(Key& key, uint8_t* data, int32_t L, int32_t total, bool inPlace);
    void EncryptToDest(const std::string& src, const std::string& dst, int32_t offset);
    void DecryptToDest(const std::string& src, const std::string& dst, int32_t offset);
    void DecryptStreamToDest(const std::function<bool(uint8_t*, size_t)>& readNext, int32_t total,
                             const std::string& dst);
    void DecryptPieces(Key& key, int32_t R, const std::function<bool(uint8_t*, size_t)>& read,
                       fileops::Destination& out);
    void EncryptInPlace(const std::string& path, int32_t offset);
    void DecryptInPlace(const std::string& path, int32_t offset);
    void ReadDigest();
};

// ---------------------------------------------------------------- life cycle

clsEncryp::clsEncryp() : d_(new Impl(*this)) {
    // Room for any password, so that setting one never leaves a copy in a
    // freed buffer, kept out of swap and core dumps where the system lets us.
    d_->Password.reserve(modernlock::kMaxPasswordBytes);
    if (sodium_init() >= 0 && sodium_mlock(d_->Password.data(), d_->Password.capacity() + 1) == 0)
        d_->lockedPasswordBytes = d_->Password.capacity() + 1;
    if (d_->AcquireProvider()) d_->ProviderHandle.reset();
    d_->ChunkSize = 1000;
    d_->HashState = 0;
}

clsEncryp::~clsEncryp() {
    if (d_->HashState == 2) d_->HashHandle.reset();
    d_->ProviderHandle.reset();
    crypto::Wipe(d_->Password.data(), d_->Password.size());
    if (d_->lockedPasswordBytes) sodium_munlock(d_->Password.data(), d_->lockedPasswordBytes);
    crypto::Wipe(d_->Digest, sizeof d_->Digest);
    delete d_;
}

// ---------------------------------------------------------------- properties

std::string clsEncryp::Provider() const { return d_->ProviderKind == 1 ? kBaseProvider : kEnhancedProvider; }
int32_t clsEncryp::ProviderKind() const { return d_->ProviderKind; }
bool clsEncryp::IsHashReady() const { return d_->HashState == 2; }
bool clsEncryp::IsHashDataReady() const { return d_->DigestReady; }
int32_t clsEncryp::Speed() const { return d_->Speed; }
int32_t clsEncryp::ChunkSize() const { return d_->ChunkSize; }
int32_t clsEncryp::HashAlgorithm() const { return d_->HashAlgorithm; }
std::string clsEncryp::Password() const { return d_->Password; }
int32_t clsEncryp::EncryptionAlgorithm() const { return d_->EncryptionAlgorithm; }
int32_t clsEncryp::CipherState() const { return d_->CipherState; }
int32_t clsEncryp::HashState() const { return d_->HashState; }
uint32_t clsEncryp::EncryptionAlgId() const { return d_->EncryptionAlgId; }
uint32_t clsEncryp::HashAlgId() const { return d_->HashAlgId; }
bool clsEncryp::ReplaceDestination() const { return d_->ReplaceDestination; }
void clsEncryp::ReplaceDestination(bool bReplace) { d_->ReplaceDestination = bReplace; }

void clsEncryp::Speed(int32_t newSpeed) {
    if (newSpeed < 0 || newSpeed > 10) {
        ShowMessageBox("Error", "Illegal property value", MsgIcon::Stop);
        return;
    }
    d_->Speed = newSpeed;
    d_->ChunkSize = kChunkBySpeed[newSpeed];
}

void clsEncryp::HashAlgorithm(int32_t hAlgoId) {
    if (hAlgoId < 0 || size_t(hAlgoId) >= algorithms::kHashes.size()) {
        ShowMessageBox("Error", "Illegal property value", MsgIcon::Stop);
        return;
    }
    d_->HashAlgorithm = hAlgoId;
    d_->HashAlgId = algorithms::kHashes[size_t(hAlgoId)].id;
}

void clsEncryp::Password(const std::string& sPassword) {
    if (!sPassword.empty()) KeepOutOfCoreDumps();
    if (sPassword != d_->Password) d_->ModernKeys.Clear();
    crypto::Wipe(d_->Password.data(), d_->Password.size());
    if (sPassword.size() > d_->Password.capacity()) {
        // A longer one moves the buffer: the old one goes wiped and unlocked.
        if (d_->lockedPasswordBytes) sodium_munlock(d_->Password.data(), d_->lockedPasswordBytes);
        d_->lockedPasswordBytes = 0;
        std::string().swap(d_->Password);
        d_->Password.reserve(sPassword.size());
        if (sodium_mlock(d_->Password.data(), d_->Password.capacity() + 1) == 0)
            d_->lockedPasswordBytes = d_->Password.capacity() + 1;
    }
    d_->Password.assign(sPassword);
}

void clsEncryp::EncryptionAlgorithm(int32_t ecEncryptID) {
    if (ecEncryptID < 0 || size_t(ecEncryptID) >= algorithms::kCiphers.size()) {
        d_->RaiseError(kErrBase + 1001, "Illegal property value");
        return;
    }
    if (d_->ProviderKind == 0) {
        ShowMessageBox("Fatal Error  [Ciphron]",
                       "Ciphron failed to get a handle to your key containers\r\n"
                       "Please check if your Cryptographic providers are correctly installed!",
                       MsgIcon::Stop);
        return;
    }
    if (d_->ProviderKind == 1 && (ecEncryptID == 3 || ecEncryptID == 4)) {
        ShowMessageBox("Error",
                       "Your Cryptographic Service Provider does not support this algorithm."
                       "Make sure you have correctly registered [Microsoft Enhanced Cryptographic "
                       "Provider]enhsig.dll-rsaenh.dll ",
                       MsgIcon::Warning);
        return;
    }
    d_->EncryptionAlgorithm = ecEncryptID;
    d_->EncryptionAlgId = algorithms::kCiphers[size_t(ecEncryptID)].id;
    // A cipher with its own key derivation names it as the hash, as the header does.
    if (const int own = algorithms::kCiphers[size_t(ecEncryptID)].ownHash; own >= 0) {
        d_->HashAlgorithm = own;
        d_->HashAlgId = algorithms::kHashes[size_t(own)].id;
    }
}

// ---------------------------------------------------------------- texts

std::string clsEncryp::EncryptData(const std::string& sData) {
    if (d_->CipherState == 1) return {};
    d_->CipherState = 1;
    std::string result;
    d_->RunCipherOp([&] {
        std::unique_ptr<Key> key = d_->DeriveKey();
        if (!key) Fail(1011, "Error deriving a key for encryption");
        Emit(EncryptionDataStart);
        const size_t n = sData.size();
        // Room for the padding even for texts under 4 characters (twice the
        // length would not hold the 8-byte padded block).
        std::vector<uint8_t> buf(std::max(2 * n, n + 8));
        std::memcpy(buf.data(), sData.data(), n);
        size_t len = n;
        if (!key->Encrypt(true, buf.data(), len, buf.size())) Fail(1009, "Error encrypting data");
        result.assign(reinterpret_cast<const char*>(buf.data()), len);
        key.reset();
        Emit(EncryptionDataComplete);
        d_->CipherState = 2;
    });
    return result;
}

std::string clsEncryp::DecryptData(const std::string& sData) {
    if (d_->CipherState == 1) return {};
    d_->CipherState = 1;
    std::string result;
    d_->RunCipherOp([&] {
        Emit(DecryptionDataStart);
        std::unique_ptr<Key> key = d_->DeriveKey();
        if (!key) Fail(1011, "Error to derive a key for decryption");
        std::vector<uint8_t> buf(sData.begin(), sData.end());
        size_t len = buf.size();
        if (!key->Decrypt(true, buf.data(), len)) Fail(1012, "Error decrypting data");
        result.assign(reinterpret_cast<const char*>(buf.data()), len);
        key.reset();
        Emit(DecryptionDataComplete);
        d_->CipherState = 2;
    });
    return result;
}

// ---------------------------------------------------------------- files to a destination

void clsEncryp::EncryptToDestFile(const std::string& sSourceFile, const std::string& sDestFile, int32_t WriteToOffset) {
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->EncryptToDest(sSourceFile, sDestFile, WriteToOffset); });
}

void clsEncryp::DecryptToDestFile(const std::string& sSourceFile, const std::string& sDestFile, int32_t ReadFromOffset) {
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->DecryptToDest(sSourceFile, sDestFile, ReadFromOffset); });
}

void clsEncryp::DecryptStreamToDestFile(const std::function<bool(uint8_t*, size_t)>& readNext, int32_t lTotalBytes,
                                        const std::string& sDestFile) {
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->DecryptStreamToDest(readNext, lTotalBytes, sDestFile); });
}

void clsEncryp::Impl::EncryptToDest(const std::string& src, const std::string& dst, int32_t offset) {
    if (EncryptionAlgorithm == algorithms::kModernLock) return ModernLock(src, dst, offset);
    const fileops::FileInfo info = CheckExists(src);
    CheckNotDirectory(info, "Ciphron does not encrypt directories");
    fileops::AttributeGuard attrs(src, info);
    attrs.ClearReadOnly();

    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for encryption");

    fileops::Reader in;
    if (!in.Open(src)) Fail(1016, "Error opening source File");
    const int64_t size = in.Size();
    if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
    const int32_t S = static_cast<int32_t>(size);

    fileops::Destination out;
    if (offset < 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    if (in.SameFileAs(dst) || !out.Open(dst, ReplaceDestination, offset))
        Fail(1016, "Error opening source File");

    Emit(self.EncryptionFileStart);
    if (S == 0) EmptyBuffer();
    const int32_t C = ChunkSize;
    const int32_t piece = std::min(S, C);
    std::vector<uint8_t> buf(static_cast<size_t>(piece) + 8);
    auto encipherAndWrite = [&](int32_t n, bool final) {
        size_t len = static_cast<size_t>(n);
        if (!key->Encrypt(final, buf.data(), len, buf.size())) Fail(1009, "Error encrypting File");
        if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
    };
    if (S > C) {
        const int32_t n = S / C, r = S % C;
        int32_t done = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!in.Read(buf.data(), C)) Fail(1017, "Error reading from File");
            encipherAndWrite(C, false);
            DoEvents();
            done += C;
            Emit(self.EncryptionFileStatus, done, S);
        }
        if (r != 0) {
            if (!in.Read(buf.data(), r)) Fail(1017, "Error reading from File");
            encipherAndWrite(r, true);
            Emit(self.EncryptionFileStatus, S, S);
        }
    } else {
        if (!in.Read(buf.data(), S)) Fail(1017, "Error reading from File");
        Emit(self.EncryptionFileStatus, RoundHalfEven(S, 4), S);
        size_t len = static_cast<size_t>(S);
        if (!key->Encrypt(true, buf.data(), len, buf.size())) Fail(1009, "Error encrypting File");
        Emit(self.EncryptionFileStatus, RoundHalfEven(S, 2), S);
        if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
        Emit(self.EncryptionFileStatus, S, S);
    }

    key.reset();
    in.Close();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    attrs.ApplyTo(out.Target());
    CipherState = 2;
    Emit(self.EncryptionFileComplete);
}

// The last piece of a block-cipher file whose enciphered size is a whole
// number of chunks carries padding when its source ended 1 to 8 bytes short
// of a chunk multiple; it is taken as final when its padding checks out.
static size_t StripPaddingIfValid(const uint8_t* plain, size_t len) {
    if (len == 0) return len;
    const uint8_t p = plain[len - 1];
    if (p < 1 || p > 8 || p > len) return len;
    for (size_t i = len - p; i < len; ++i)
        if (plain[i] != p) return len;
    return len - p;
}

// ---------------------------------------------------------------- the modern lock

namespace {
// The provider's failure codes for what the modern lock meets, so that every
// caller reads them as it reads the other ciphers' failures.
[[noreturn]] void FailModern(const modernlock::Result& r, bool locking) {
    switch (r.failure) {
        case modernlock::Failure::kWrongOrDamaged: Fail(1012, "Error decrypting File");
        case modernlock::Failure::kCannotOpen: Fail(1016, "Error opening source File");
        case modernlock::Failure::kCannotRead: Fail(1017, "Error reading from File");
        case modernlock::Failure::kNoKey:
            Fail(1011, locking ? "Error to derive a key for encryption" : "Error to derive a key for decryption");
        case modernlock::Failure::kCannotWrite:
            // The writer's sentence names the file and the reason, such as a full disk.
            if (!r.message.empty()) Fail(1018, "Error writing to File: " + r.message);
            Fail(1018, "Error writing to File");
        default: Fail(1018, "Error writing to File");
    }
}
}  // namespace

void clsEncryp::Impl::ModernLock(const std::string& src, const std::string& dst, int32_t offset) {
    const fileops::FileInfo info = CheckExists(src);
    CheckNotDirectory(info, "Ciphron does not encrypt directories");
    if (offset != 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    Emit(self.EncryptionFileStart);
    const modernlock::Result r =
        modernlock::Lock(src, GetFileTitle(src), dst, Password, ModernKeys, ReplaceDestination, ModernPlace,
                         [this](int64_t done, int64_t total) {
                             Emit(self.EncryptionFileStatus, int32_t(std::min<int64_t>(done, INT32_MAX)),
                                  int32_t(std::min<int64_t>(total, INT32_MAX)));
                             DoEvents();
                         });
    if (!r) FailModern(r, true);
    CipherState = 2;
    Emit(self.EncryptionFileComplete);
}

void clsEncryp::Impl::ModernUnlock(const std::string& src, const std::string& dst, int32_t offset) {
    const fileops::FileInfo info = CheckExists(src);
    CheckNotDirectory(info, "Ciphron does not decrypt directories");
    if (offset != 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    Emit(self.DecryptionFileStart);
    const modernlock::Result r =
        modernlock::Unlock(src, dst, Password, ModernKeys, ReplaceDestination, nullptr,
                           [this](int64_t done, int64_t total) {
                               Emit(self.DecryptionFileStatus, int32_t(std::min<int64_t>(done, INT32_MAX)),
                                    int32_t(std::min<int64_t>(total, INT32_MAX)));
                               DoEvents();
                           });
    if (!r) FailModern(r, false);
    CipherState = 2;
    Emit(self.DecryptionFileComplete);
}

std::string clsEncryp::LockedFileName(const std::string& sSourceFile) {
    std::string name;
    LockedFileName(sSourceFile, name);
    return name;
}

bool clsEncryp::LockedFileName(const std::string& sSourceFile, std::string& name) {
    name.clear();
    if (d_->EncryptionAlgorithm != algorithms::kModernLock || d_->CipherState == 1) return false;
    bool ok = false;
    d_->RunCipherOp([&] {
        uint64_t size = 0;
        const modernlock::Result r = modernlock::PeekName(sSourceFile, d_->Password, d_->ModernKeys, name, size);
        if (!r) FailModern(r, false);
        ok = true;
    });
    return ok;
}

void clsEncryp::ModernPlace(int32_t number, int32_t count) {
    d_->ModernPlace = {uint32_t(std::max(number, 0)), uint32_t(std::max(count, 0))};
}

void clsEncryp::ForgetKeys() { d_->ModernKeys.Clear(); }

void clsEncryp::Impl::DecryptToDest(const std::string& src, const std::string& dst, int32_t offset) {
    if (EncryptionAlgorithm == algorithms::kModernLock) return ModernUnlock(src, dst, offset);
    const fileops::FileInfo info = CheckExists(src);
    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for decryption");
    CheckNotDirectory(info, "Ciphron does not decrypt directories");
    fileops::AttributeGuard attrs(src, info);
    attrs.ClearReadOnly();

    fileops::Reader in;
    if (!in.Open(src)) Fail(1016, "Error opening source File");
    fileops::Destination out;
    if (in.SameFileAs(dst) || !out.Open(dst, ReplaceDestination))
        Fail(1016, "Error opening source File");
    if (offset < 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    const int64_t size = in.Size();
    if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
    if (!in.Seek(offset)) Fail(1017, "Error reading from File");
    const int32_t R = static_cast<int32_t>(size - std::min<int64_t>(offset, size));

    DecryptPieces(*key, R, [&in](uint8_t* buf, size_t n) { return in.Read(buf, n); }, out);
    key.reset();
    in.Close();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    attrs.ApplyTo(out.Target());
    CipherState = 2;
    Emit(self.DecryptionFileComplete);
}

void clsEncryp::Impl::DecryptStreamToDest(const std::function<bool(uint8_t*, size_t)>& readNext, int32_t total,
                                          const std::string& dst) {
    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for decryption");
    fileops::Destination out;
    if (!out.Open(dst, ReplaceDestination)) Fail(1016, "Error opening source File");
    DecryptPieces(*key, total, readNext, out);
    key.reset();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    CipherState = 2;
    Emit(self.DecryptionFileComplete);
}

// The R enciphered bytes that `read` hands over, deciphered chunk by chunk
// into `out`, with the start and status events.
void clsEncryp::Impl::DecryptPieces(Key& key, int32_t R, const std::function<bool(uint8_t*, size_t)>& read,
                                    fileops::Destination& out) {
    Emit(self.DecryptionFileStart);
    if (R <= 0) EmptyBuffer();
    const int32_t C = ChunkSize;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(R, C)));
    if (R > C) {
        const int32_t n = R / C, r = R % C;
        int32_t done = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!read(buf.data(), C)) Fail(1017, "Error reading from File");
            size_t len = static_cast<size_t>(C);
            if (!key.Decrypt(false, buf.data(), len)) Fail(1012, "Error decrypting File");
            if (r == 0 && i == n - 1 && key.IsBlockCipher()) len = StripPaddingIfValid(buf.data(), len);
            if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
            done += static_cast<int32_t>(len);
            Emit(self.DecryptionFileStatus, done, R);
            DoEvents();
        }
        if (r != 0) {
            if (!read(buf.data(), r)) Fail(1017, "Error reading from File");
            size_t len = static_cast<size_t>(r);
            if (!key.Decrypt(true, buf.data(), len)) Fail(1012, "Error decrypting File");
            if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
            Emit(self.DecryptionFileStatus, done + static_cast<int32_t>(len), R);
        }
    } else {
        if (!read(buf.data(), R)) Fail(1017, "Error reading from File");
        Emit(self.DecryptionFileStatus, RoundHalfEven(R, 4), R);
        size_t len = static_cast<size_t>(R);
        if (!key.Decrypt(true, buf.data(), len)) Fail(1012, "Error decrypting File");
        Emit(self.DecryptionFileStatus, RoundHalfEven(R, 2), R);
        if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
        Emit(self.DecryptionFileStatus, R, R);
    }
}

// ---------------------------------------------------------------- files in place

void clsEncryp::EncryptFile(const std::string& sSourceFile, int32_t ReadWriteOffset) {
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->EncryptInPlace(sSourceFile, ReadWriteOffset); });
}

void clsEncryp::DecryptFile(const std::string& sSourceFile, int32_t ReadWriteOffset) {
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->DecryptInPlace(sSourceFile, ReadWriteOffset); });
}

void clsEncryp::Impl::EncryptInPlace(const std::string& path, int32_t offset) {
    const fileops::FileInfo info = CheckExists(path);
    CheckNotDirectory(info, "Ciphron does not encrypt directories");
    fileops::AttributeGuard attrs(path, info);
    attrs.ClearReadOnly();
    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for encryption");

    fileops::Reader in;
    if (!in.Open(path, /*forWriting=*/true)) Fail(1016, "Error opening source File");
    if (offset < 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    const int64_t size = in.Size();
    if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
    if (offset >= size) EmptyBuffer();
    const int32_t L = static_cast<int32_t>(size - offset);
    std::vector<uint8_t> data(static_cast<size_t>(L) + 8);
    if (!in.Seek(offset) || !in.Read(data.data(), L)) Fail(1017, "Error reading from File");

    Emit(self.EncryptionFileStart);
    const int32_t C = ChunkSize;
    size_t outLen = 0;
    const int32_t n = L > C ? L / C : 0;
    for (int32_t i = 0; i < n; ++i) {
        size_t len = static_cast<size_t>(C);
        if (!key->Encrypt(false, data.data() + outLen, len, len)) Fail(1009, "Error encrypting File");
        outLen += len;
        DoEvents();
        Emit(self.EncryptionFileStatus, static_cast<int32_t>(outLen), L);
    }
    const int32_t rest = L - n * C;
    if (rest != 0) {
        size_t len = static_cast<size_t>(rest);
        if (!key->Encrypt(true, data.data() + outLen, len, data.size() - outLen)) Fail(1009, "Error encrypting File");
        outLen += len;
        Emit(self.EncryptionFileStatus, L, L);
    }

    OutputFile out;
    if (!out.Open(path, {.keepPrefix = offset})) Fail(1016, "Error opening source File");
    if (!out.Write(data.data(), outLen)) Fail(1018, "Error writing to File");
    key.reset();
    in.Close();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    CipherState = 2;
    Emit(self.EncryptionFileComplete);
}

void clsEncryp::Impl::DecryptInPlace(const std::string& path, int32_t offset) {
    const fileops::FileInfo info = CheckExists(path);
    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for decryption");
    CheckNotDirectory(info, "Ciphron does not decrypt directories");
    fileops::AttributeGuard attrs(path, info);
    attrs.ClearReadOnly();

    fileops::Reader in;
    if (!in.Open(path)) Fail(1016, "Error opening source File");
    if (offset < 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    const int64_t size = in.Size();
    if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
    if (offset >= size) EmptyBuffer();
    const int32_t R = static_cast<int32_t>(size - offset);
    std::vector<uint8_t> data(static_cast<size_t>(R));
    if (!in.Seek(offset) || !in.Read(data.data(), R)) Fail(1017, "Error reading from File");
    in.Close();

    Emit(self.DecryptionFileStart);
    const int32_t C = ChunkSize;
    size_t outLen = 0;  // plain bytes kept at the front of data
    if (R > C) {
        const int32_t n = R / C, r = R % C;
        for (int32_t i = 0; i < n; ++i) {
            uint8_t* p = data.data() + static_cast<size_t>(i) * C;
            size_t len = static_cast<size_t>(C);
            if (!key->Decrypt(false, p, len)) Fail(1012, "Error decrypting File");
            if (r == 0 && i == n - 1 && key->IsBlockCipher()) len = StripPaddingIfValid(p, len);
            outLen += len;
            Emit(self.DecryptionFileStatus, (i + 1) * C, R);
            DoEvents();
        }
        if (r != 0) {
            size_t len = static_cast<size_t>(r);
            if (!key->Decrypt(true, data.data() + static_cast<size_t>(n) * C, len)) Fail(1012, "Error decrypting File");
            outLen += len;
            Emit(self.DecryptionFileStatus, R, R);
        }
    } else {
        size_t len = static_cast<size_t>(R);
        if (!key->Decrypt(true, data.data(), len)) Fail(1012, "Error decrypting File");
        outLen = len;
        Emit(self.DecryptionFileStatus, static_cast<int32_t>(len), R);
    }

    OutputFile out;
    if (!out.Open(path)) Fail(1016, "Error opening source File");
    if (!out.Write(data.data(), outLen)) Fail(1018, "Error writing to File");
    key.reset();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    CipherState = 2;
    Emit(self.DecryptionFileComplete);
}

// ---------------------------------------------------------------- hashing

void clsEncryp::CreateHash() {
    if (d_->HashState == 2) DestroyHash();
    if (!d_->AcquireProvider()) {
        d_->RaiseError(kErrBase + 1003, "Error getting a handle to key containers");
        return;
    }
    d_->HashHandle = Hash::Create(*d_->ProviderHandle, d_->HashAlgId);
    if (!d_->HashHandle) {
        d_->RaiseError(kErrBase + 1002, "Unable to initialize Hash object");
        return;
    }
    d_->HashState = 2;
}

void clsEncryp::Impl::ReadDigest() {
    size_t len = 0;
    DigestLength = HashHandle && HashHandle->Value(Digest, sizeof Digest, len) ? static_cast<int32_t>(len) : 0;
}

void clsEncryp::HashDigestData(const std::string& sData) {
    if (d_->HashState == 1) return;
    d_->DigestReady = false;
    d_->DigestLength = 0;
    if (d_->HashState != 2) {
        d_->RaiseError(kErrBase + 1004, "Hash Object has not been created yet");
        return;
    }
    Emit(HashDataStart);
    d_->HashState = 1;
    d_->RunHashOp([&] {
        if (!d_->HashHandle->Data(reinterpret_cast<const uint8_t*>(sData.data()), sData.size()))
            Fail(1005, "Error 'digesting' data");
        d_->ReadDigest();
        if (d_->DigestLength == 0) Fail(1006, "Error setting/getting digested data");
        d_->DigestReady = true;
        d_->HashState = 2;
        Emit(HashDataComplete);
    });
}

void clsEncryp::HashDigestFile(const std::string& sSourceFile) {
    if (d_->HashState == 1) return;
    d_->DigestReady = false;
    d_->DigestLength = 0;
    if (d_->HashState != 2) {
        d_->RaiseError(kErrBase + 1002, "Hash Object has not been created yet");
        return;
    }
    Emit(HashFileStart);
    d_->HashState = 1;
    d_->RunHashOp([&] {
        const fileops::FileInfo info = fileops::Stat(sSourceFile);
        if (!info.exists) Fail(1007, "File not found");
        if (info.isDirectory) Fail(1021, "Ciphron does not digest directories");
        fileops::Reader in;
        if (!in.Open(sSourceFile)) Fail(1016, "Error opening source File");
        const int64_t size = in.Size();
        if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
        const int32_t S = static_cast<int32_t>(size);
        Emit(HashFileStatus, 0, S);
        if (S == 0) EmptyBuffer();
        const int32_t C = d_->ChunkSize;
        std::vector<uint8_t> buf(static_cast<size_t>(std::min(S, C)));
        auto hashPiece = [&](int32_t n) {
            if (!in.Read(buf.data(), n)) Fail(1017, "Error reading data");
            if (!d_->HashHandle->Data(buf.data(), static_cast<size_t>(n))) Fail(1005, "Error digesting data");
        };
        if (S < C) {
            hashPiece(S);
            Emit(HashFileStatus, S, S);
        } else {
            int32_t done = 0;
            for (int32_t i = 0; i < S / C; ++i) {
                hashPiece(C);
                done += C;
                Emit(HashFileStatus, done, S);
            }
            if (S % C != 0) {
                hashPiece(S % C);
                Emit(HashFileStatus, S, S);
            }
        }
        in.Close();
        d_->ReadDigest();
        if (d_->DigestLength == 0) Fail(1006, "Error getting/setting digested data");
        d_->DigestReady = true;
        d_->HashState = 2;
        Emit(HashFileComplete);
    });
}

std::string clsEncryp::GetDigestedData(int32_t echfFormat) {
    if (echfFormat < 0 || echfFormat > 2) {
        d_->RaiseError(kErrBase + 1001, "Illegal property value");
        return {};
    }
    if (d_->HashState == 0) {
        d_->RaiseError(kErrBase + 1002, "Hash object has not been created yet");
        return {};
    }
    if (d_->DigestLength == 0 || !d_->DigestReady) {
        d_->RaiseError(kErrBase + 1020, "Nothing has been digested yet");
        return {};
    }
    std::string out;
    for (int32_t i = 0; i < d_->DigestLength; ++i) {
        const uint8_t b = d_->Digest[i];
        char piece[4];
        int n = 1;
        if (echfFormat == 0) n = std::snprintf(piece, sizeof piece, "%02X\t", b);
        else if (echfFormat == 1) n = std::snprintf(piece, sizeof piece, "%u", b);
        else piece[0] = static_cast<char>(b);
        out.append(piece, static_cast<size_t>(n));
    }
    return out;
}

void clsEncryp::DestroyHash() {
    if (d_->HashState != 2) return;
    d_->HashHandle.reset();
    d_->DigestLength = 0;
    d_->DigestReady = false;
    d_->HashState = 0;
}

}  // namespace tovi
