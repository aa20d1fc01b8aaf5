/*
 * Carries out the cipher object's settings and its work on texts and on files written to a
 * separate destination. A text or file operation sets CipherState to 1 and runs its body through
 * RunCipherOp, which turns a thrown Failure into one SomeError call and state 0; a body that
 * reaches its end sets state 2 itself. The body derives a key from the password and the current
 * algorithm ids, so these must be set beforehand. File data then goes through one buffer, chunk by
 * chunk, and the destination is committed last. With kModernLock selected, locking and unlocking
 * files by path is handed to modernlock instead.
 */
#include "cipher/clsEncryp.h"
#include "cipher/clsEncrypImpl.h"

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
using namespace encryp;
using crypto::Hash;
using crypto::Key;

// ---------------------------------------------------------------- life cycle

clsEncryp::clsEncryp() : d_(new Impl(*this)) {
    // Room for any password, so that setting one never leaves a copy in a
    // freed buffer, kept out of swap and core dumps where the system lets us.
    d_->Password.reserve(modernlock::kMaxPasswordBytes);
    // The extra byte covers the string's terminator. If locking fails the object still works:
    // lockedPasswordBytes stays 0, and the later unlock calls are skipped.
    if (sodium_init() >= 0 && sodium_mlock(d_->Password.data(), d_->Password.capacity() + 1) == 0)
        d_->lockedPasswordBytes = d_->Password.capacity() + 1;
    // A trial run: AcquireProvider leaves its finding in ProviderKind, which the
    // EncryptionAlgorithm setter needs. The handle itself is dropped and acquired again when a key
    // or hash first needs it.
    if (d_->AcquireProvider()) d_->ProviderHandle.reset();
    d_->ChunkSize = 1000;
    d_->HashState = 0;
}

// The password must be wiped and its pages unlocked before the delete, which frees the buffer they
// refer to.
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
// 2 is the enhanced provider, 1 the base provider, and 0 means neither could be acquired.
int32_t clsEncryp::ProviderKind() const { return d_->ProviderKind; }
bool clsEncryp::IsHashReady() const { return d_->HashState == 2; }
bool clsEncryp::IsHashDataReady() const { return d_->DigestReady; }
int32_t clsEncryp::Speed() const { return d_->Speed; }
int32_t clsEncryp::ChunkSize() const { return d_->ChunkSize; }
int32_t clsEncryp::HashAlgorithm() const { return d_->HashAlgorithm; }
std::string clsEncryp::Password() const { return d_->Password; }
int32_t clsEncryp::EncryptionAlgorithm() const { return d_->EncryptionAlgorithm; }
// 0 before the first operation or after a failed one, 1 while one runs, 2 after one that finished.
int32_t clsEncryp::CipherState() const { return d_->CipherState; }
// 0 without a hash object, 1 while digesting, 2 when the object exists and no digest is running.
int32_t clsEncryp::HashState() const { return d_->HashState; }
uint32_t clsEncryp::EncryptionAlgId() const { return d_->EncryptionAlgId; }
uint32_t clsEncryp::HashAlgId() const { return d_->HashAlgId; }
bool clsEncryp::ReplaceDestination() const { return d_->ReplaceDestination; }
void clsEncryp::ReplaceDestination(bool bReplace) { d_->ReplaceDestination = bReplace; }

// Speed is an index into kChunkBySpeed, so 5 gives chunks of 30000 bytes. The table's sizes are
// multiples of 8, which lets a chunk that is not the final one be enciphered as whole 8-byte
// blocks. A refused value leaves both speed and chunk size as they were.
void clsEncryp::Speed(int32_t newSpeed) {
    if (newSpeed < 0 || newSpeed > 10) {
        ShowMessageBox("Error", "Illegal property value", MsgIcon::Stop);
        return;
    }
    d_->Speed = newSpeed;
    d_->ChunkSize = kChunkBySpeed[newSpeed];
}

// This choice affects ciphers as well as digests, because DeriveKey hashes the password with
// HashAlgId. A hash object that already exists keeps its algorithm until CreateHash runs again.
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
    // The cached keys belong to the old password. Setting the same password again keeps them and
    // saves deriving them anew. The comparison has to come before the wipe below.
    if (sPassword != d_->Password) d_->ModernKeys.Clear();
    // Assigning a shorter password would leave the tail of the longer one in the buffer, so the
    // old bytes go first.
    crypto::Wipe(d_->Password.data(), d_->Password.size());
    if (sPassword.size() > d_->Password.capacity()) {
        // A longer one moves the buffer: the old one goes wiped and unlocked.
        if (d_->lockedPasswordBytes) sodium_munlock(d_->Password.data(), d_->lockedPasswordBytes);
        // If locking the new buffer fails, this 0 keeps the destructor from unlocking memory that
        // was not locked.
        d_->lockedPasswordBytes = 0;
        // Swapping with an empty temporary gives the old buffer up; clear() would leave the
        // capacity in place.
        std::string().swap(d_->Password);
        d_->Password.reserve(sPassword.size());
        if (sodium_mlock(d_->Password.data(), d_->Password.capacity() + 1) == 0)
            d_->lockedPasswordBytes = d_->Password.capacity() + 1;
    }
    // The capacity is large enough by now, so the assignment does not move the buffer away from
    // the locked address.
    d_->Password.assign(sPassword);
}

// Refusals leave the earlier cipher in force. An index out of range goes to SomeError, while a
// provider that is absent or too weak is told in a message box.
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
        // This overrides an earlier HashAlgorithm choice, and switching to another cipher later
        // does not bring that choice back. To pair a cipher with a chosen hash, set the hash after
        // the cipher.
        d_->HashAlgorithm = own;
        d_->HashAlgId = algorithms::kHashes[size_t(own)].id;
    }
}

// ---------------------------------------------------------------- texts

std::string clsEncryp::EncryptData(const std::string& sData) {
    // An event handler that calls back in while an operation runs finds state 1 and gets an empty
    // text, without SomeError.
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
        // Encrypt takes the plain length in len and leaves the enciphered length there: with an
        // 8-byte block cipher, 5 bytes come back as 8, and 8 come back as 16.
        size_t len = n;
        if (!key->Encrypt(true, buf.data(), len, buf.size())) Fail(1009, "Error encrypting data");
        result.assign(reinterpret_cast<const char*>(buf.data()), len);
        key.reset();
        Emit(EncryptionDataComplete);
        // State 2 comes after the event here, so a handler of EncryptionDataComplete cannot start
        // another operation yet. The file operations do it the other way round.
        d_->CipherState = 2;
    });
    return result;
}

std::string clsEncryp::DecryptData(const std::string& sData) {
    if (d_->CipherState == 1) return {};
    d_->CipherState = 1;
    std::string result;
    d_->RunCipherOp([&] {
        // The start event precedes the key here, so a failed derivation is reported after
        // DecryptionDataStart; EncryptData derives first.
        Emit(DecryptionDataStart);
        std::unique_ptr<Key> key = d_->DeriveKey();
        if (!key) Fail(1011, "Error to derive a key for decryption");
        std::vector<uint8_t> buf(sData.begin(), sData.end());
        size_t len = buf.size();
        // For a block cipher this is where a wrong password shows, as padding that does not check
        // out. The result is filled only afterwards, so a refused call returns an empty text.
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

    // Deriving the key before the destination is opened means that a failure here leaves an
    // existing destination untouched.
    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for encryption");

    fileops::Reader in;
    if (!in.Open(src)) Fail(1016, "Error opening source File");
    const int64_t size = in.Size();
    // Sizes, offsets and status events are 32-bit, so a source above 2147483647 bytes is refused
    // before the cast.
    if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
    const int32_t S = static_cast<int32_t>(size);

    fileops::Destination out;
    if (offset < 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    // The order of the two tests matters: a destination that is the source itself must be refused
    // before Open can touch it.
    if (in.SameFileAs(dst) || !out.Open(dst, ReplaceDestination, offset))
        Fail(1016, "Error opening source File");

    Emit(self.EncryptionFileStart);
    if (S == 0) EmptyBuffer();
    const int32_t C = ChunkSize;
    const int32_t piece = std::min(S, C);
    // Padding can lengthen the final piece by up to 8 bytes: a source of exactly 1000 bytes
    // becomes 1008.
    std::vector<uint8_t> buf(static_cast<size_t>(piece) + 8);
    auto encipherAndWrite = [&](int32_t n, bool final) {
        size_t len = static_cast<size_t>(n);
        if (!key->Encrypt(final, buf.data(), len, buf.size())) Fail(1009, "Error encrypting File");
        if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
    };
    if (S > C) {
        // For 2500 bytes in chunks of 1000, n is 2 and r is 500. Two chunks go out unpadded, the
        // last 500 bytes are enciphered as final and padded, and the status events report 1000,
        // 2000 and 2500.
        const int32_t n = S / C, r = S % C;
        int32_t done = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!in.Read(buf.data(), C)) Fail(1017, "Error reading from File");
            encipherAndWrite(C, false);
            DoEvents();
            done += C;
            Emit(self.EncryptionFileStatus, done, S);
        }
        // With no remainder no piece is marked final: 2000 bytes in chunks of 1000 stay 2000,
        // without padding. DecryptPieces relies on this when it treats the last whole chunk
        // separately.
        if (r != 0) {
            if (!in.Read(buf.data(), r)) Fail(1017, "Error reading from File");
            encipherAndWrite(r, true);
            Emit(self.EncryptionFileStatus, S, S);
        }
    } else {
        if (!in.Read(buf.data(), S)) Fail(1017, "Error reading from File");
        // A single piece has no chunks to count, so progress is shown as a quarter, a half and the
        // whole. For 10 bytes that is 2 (2.5 goes to the even neighbour), 5 and 10.
        Emit(self.EncryptionFileStatus, RoundHalfEven(S, 4), S);
        size_t len = static_cast<size_t>(S);
        if (!key->Encrypt(true, buf.data(), len, buf.size())) Fail(1009, "Error encrypting File");
        Emit(self.EncryptionFileStatus, RoundHalfEven(S, 2), S);
        if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
        Emit(self.EncryptionFileStatus, S, S);
    }

    key.reset();
    in.Close();
    // Commit follows the last write, and its failure counts as a write error, so neither state 2
    // nor the complete event is reached without it.
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    attrs.ApplyTo(out.Target());
    // Set before the event, so that a handler of EncryptionFileComplete can start the next file.
    CipherState = 2;
    Emit(self.EncryptionFileComplete);
}

// ---------------------------------------------------------------- the modern lock

namespace {
// The provider's failure codes for what the modern lock meets, so that every
// caller reads them as it reads the other ciphers' failures.
[[noreturn]] void FailModern(const modernlock::Result& r, bool locking) {
    // The cases need no break because Fail does not return. Failure 1012 is what callers read as a
    // wrong password or a damaged file, so it must stay apart from the others.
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
    // The modern lock works on whole files, so an offset other than 0 is refused here instead of
    // being ignored.
    if (offset != 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    Emit(self.EncryptionFileStart);
    const modernlock::Result r =
        modernlock::Lock(src, GetFileTitle(src), dst, Password, ModernKeys, ReplaceDestination, ModernPlace,
                         [this](int64_t done, int64_t total) {
                             // Unlike the other ciphers this one sets no 2 GB limit here, so the
                             // counts are capped to fit the events: for a 3 GB file the total
                             // reads 2147483647, and progress stays at that figure once it gets
                             // there.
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

// An empty result can mean a name that travelled empty, a failure, another cipher being selected
// or an operation in progress. Use the overload below to tell success from the rest.
std::string clsEncryp::LockedFileName(const std::string& sSourceFile) {
    std::string name;
    LockedFileName(sSourceFile, name);
    return name;
}

bool clsEncryp::LockedFileName(const std::string& sSourceFile, std::string& name) {
    name.clear();
    if (d_->EncryptionAlgorithm != algorithms::kModernLock || d_->CipherState == 1) return false;
    bool ok = false;
    // State 1 is not set for this short read. Success leaves CipherState as it was, while a
    // failure sets it to 0 and raises SomeError.
    d_->RunCipherOp([&] {
        uint64_t size = 0;
        const modernlock::Result r = modernlock::PeekName(sSourceFile, d_->Password, d_->ModernKeys, name, size);
        if (!r) FailModern(r, false);
        ok = true;
    });
    return ok;
}

// Negative values become 0. The place is kept in Impl and handed over with each file locked, so
// set it anew before each record.
void clsEncryp::ModernPlace(int32_t number, int32_t count) {
    d_->ModernPlace = {uint32_t(std::max(number, 0)), uint32_t(std::max(count, 0))};
}

// The password stays set, so a later operation can derive its keys again.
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
    // The minimum keeps R from going negative: size 5000 with offset 1200 leaves 3800, and an
    // offset past the end gives 0, which DecryptPieces refuses as an empty buffer.
    const int32_t R = static_cast<int32_t>(size - std::min<int64_t>(offset, size));

    // Wrapping the reader in a function lets files and caller-supplied streams share one
    // deciphering loop.
    DecryptPieces(*key, R, [&in](uint8_t* buf, size_t n) { return in.Read(buf, n); }, out);
    key.reset();
    in.Close();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    attrs.ApplyTo(out.Target());
    CipherState = 2;
    Emit(self.DecryptionFileComplete);
}

// There is no source file to check, so no attributes are cleared or copied. A false from readNext
// ends the operation with code 1017.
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
    // This must precede the buffer, since a negative count would turn into a huge size.
    if (R <= 0) EmptyBuffer();
    // ChunkSize should match the one used for enciphering. 2000 bytes enciphered in chunks of 1000
    // carry no padding; read with a chunk of 2000 they take the single-piece path, where a block
    // cipher expects padding.
    const int32_t C = ChunkSize;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(R, C)));
    if (R > C) {
        const int32_t n = R / C, r = R % C;
        int32_t done = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!read(buf.data(), C)) Fail(1017, "Error reading from File");
            size_t len = static_cast<size_t>(C);
            if (!key.Decrypt(false, buf.data(), len)) Fail(1012, "Error decrypting File");
            // A source of 1995 bytes in chunks of 1000 is padded to 2000, so R has no remainder
            // and the last chunk shrinks back to 995 here. A stream cipher adds no padding and is
            // left alone.
            if (r == 0 && i == n - 1 && key.IsBlockCipher()) len = StripPaddingIfValid(buf.data(), len);
            if (!out.Write(buf.data(), len)) Fail(1018, "Error writing to File");
            // Plain bytes are counted, so the last status can stay below R: 1995 of 2000 in the
            // case above.
            done += static_cast<int32_t>(len);
            Emit(self.DecryptionFileStatus, done, R);
            DoEvents();
        }
        if (r != 0) {
            if (!read(buf.data(), r)) Fail(1017, "Error reading from File");
            size_t len = static_cast<size_t>(r);
            // A wrong password may surface only at this last piece, when earlier chunks are
            // already written to out. The throw then skips the caller's Commit.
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

}  // namespace tovi
