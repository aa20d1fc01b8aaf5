#pragma once
// The cipher object's inner state and the helpers its operations share,
// for the files that carry out clsEncryp (not for use outside src/cipher).
#include "cipher/clsEncryp.h"

#include "cipher/Algorithms.h"
#include "cipher/CryptoProvider.h"
#include "cipher/FileOps.h"
#include "cipher/ModernLock.h"
#include "core/MsgBox.h"

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace tovi {
namespace encryp {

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

[[noreturn]] inline void Fail(int code, std::string text) { throw Failure{clsEncryp::kErrBase + code, std::move(text)}; }
[[noreturn]] inline void Fault(int32_t number, const char* text) { throw Failure{number, text}; }
[[noreturn]] inline void EmptyBuffer() { Fault(kFaultEmptyBuffer, "Subscript out of range"); }

// Nearest whole number of num/den, halves to the even neighbour (num >= 0, den > 0).
inline int32_t RoundHalfEven(int64_t num, int64_t den) {
    int64_t q = num / den, r = num % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return static_cast<int32_t>(q);
}

template <class F, class... A>
void Emit(const F& f, A... a) {
    if (f) f(a...);
}

// The last piece of a block-cipher file whose enciphered size is a whole
// number of chunks carries padding when its source ended 1 to 8 bytes short
// of a chunk multiple; it is taken as final when its padding checks out.
inline size_t StripPaddingIfValid(const uint8_t* plain, size_t len) {
    if (len == 0) return len;
    const uint8_t p = plain[len - 1];
    if (p < 1 || p > 8 || p > len) return len;
    for (size_t i = len - p; i < len; ++i)
        if (plain[i] != p) return len;
    return len - p;
}

}  // namespace encryp

struct clsEncryp::Impl {
    explicit Impl(clsEncryp& o) : self(o) {}
    clsEncryp& self;

    std::unique_ptr<crypto::Context> ProviderHandle;
    int32_t ProviderKind = 0;
    std::unique_ptr<crypto::Hash> HashHandle;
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
    void DoEvents() { encryp::Emit(self.DoEvents); }

    bool AcquireProvider() {
        if (ProviderHandle) return true;
        const char* names[2] = {encryp::kEnhancedProvider, encryp::kBaseProvider};
        for (int i = 0; i < 2; ++i) {
            ProviderKind = 2 - i;
            for (uint32_t flags : {0u, crypto::CRYPT_NEWKEYSET}) {
                ProviderHandle = crypto::Context::Acquire(names[i], crypto::PROV_RSA_FULL, flags);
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
    std::unique_ptr<crypto::Key> DeriveKey() {
        if (!AcquireProvider()) return nullptr;
        std::unique_ptr<crypto::Hash> h = crypto::Hash::Create(*ProviderHandle, HashAlgId);
        if (!h) return nullptr;
        if (!h->Data(reinterpret_cast<const uint8_t*>(Password.data()), Password.size())) return nullptr;
        return crypto::Key::Derive(*ProviderHandle, EncryptionAlgId, *h);
    }

    // The one failure path: whatever ends an operation early sets the state
    // the operation leaves behind, then raises SomeError once.
    template <class Body>
    void RunOp(int32_t& state, int32_t stateOnFailure, Body&& body) {
        try {
            body();
            return;
        } catch (encryp::Failure& f) {
            state = stateOnFailure;
            RaiseError(f.number, std::move(f.text));
        } catch (const std::bad_alloc&) {
            state = stateOnFailure;
            RaiseError(encryp::kFaultOutOfMemory, "Out of memory");
        } catch (const std::exception&) {
            state = stateOnFailure;
            RaiseError(encryp::kFaultInternal, "Internal error");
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
        if (!info.exists) encryp::Fail(1007, "File not found");
        return info;
    }
    static void CheckNotDirectory(const fileops::FileInfo& info, const char* text) {
        if (info.isDirectory) encryp::Fail(1021, text);
    }

    void EncryptPieces(crypto::Key& key, uint8_t* data, int32_t L, int32_t total, bool inPlace);
    void EncryptToDest(const std::string& src, const std::string& dst, int32_t offset);
    void DecryptToDest(const std::string& src, const std::string& dst, int32_t offset);
    void DecryptStreamToDest(const std::function<bool(uint8_t*, size_t)>& readNext, int32_t total,
                             const std::string& dst);
    void DecryptPieces(crypto::Key& key, int32_t R, const std::function<bool(uint8_t*, size_t)>& read,
                       fileops::Destination& out);
    void EncryptInPlace(const std::string& path, int32_t offset);
    void DecryptInPlace(const std::string& path, int32_t offset);
    void ReadDigest();
};

}  // namespace tovi
