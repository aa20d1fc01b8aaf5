// The cipher object's operations on a file in place.
#include "cipher/clsEncrypImpl.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tovi {

using namespace encryp;
using crypto::Hash;
using crypto::Key;

// ---------------------------------------------------------------- files in place

void clsEncryp::EncryptFile(const std::string& sSourceFile, int32_t ReadWriteOffset) {
    // CipherState 1 marks a run in progress. A call that arrives meanwhile, such as from a handler
    // of one of the events emitted below, returns at once and reports nothing.
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->EncryptInPlace(sSourceFile, ReadWriteOffset); });
}

void clsEncryp::DecryptFile(const std::string& sSourceFile, int32_t ReadWriteOffset) {
    if (d_->CipherState == 1) return;
    d_->CipherState = 1;
    d_->RunCipherOp([&] { d_->DecryptInPlace(sSourceFile, ReadWriteOffset); });
}

// Loads everything from offset to the end into one buffer, enciphers it there chunk by chunk, and
// only then opens the output. A failure in reading or enciphering is thus raised before any output
// exists.
void clsEncryp::Impl::EncryptInPlace(const std::string& path, int32_t offset) {
    const fileops::FileInfo info = CheckExists(path);
    CheckNotDirectory(info, "Ciphron does not encrypt directories");
    fileops::AttributeGuard attrs(path, info);
    // The read-only attribute has to go before the open below, which asks for write access.
    attrs.ClearReadOnly();
    std::unique_ptr<Key> key = DeriveKey();
    if (!key) Fail(1011, "Error to derive a key for encryption");

    fileops::Reader in;
    if (!in.Open(path, /*forWriting=*/true)) Fail(1016, "Error opening source File");
    if (offset < 0) Fault(kFaultBadArgument, "Invalid procedure call or argument");
    const int64_t size = in.Size();
    // Lengths and progress values are int32_t from here on, so a larger file is refused before the
    // narrowing cast.
    if (size > INT32_MAX) Fault(kFaultOverflow, "Overflow");
    // An offset at or past the end, which includes an empty file at offset 0, stops here. The code
    // below counts on L being at least 1.
    if (offset >= size) EmptyBuffer();
    const int32_t L = static_cast<int32_t>(size - offset);
    // The 8 spare bytes let the final Encrypt call return more than it was given: its capacity
    // works out to rest + 8.
    std::vector<uint8_t> data(static_cast<size_t>(L) + 8);
    if (!in.Seek(offset) || !in.Read(data.data(), L)) Fail(1017, "Error reading from File");

    Emit(self.EncryptionFileStart);
    const int32_t C = ChunkSize;
    size_t outLen = 0;
    // A length of up to one chunk skips the loop and goes whole to the final call. With C = 1000,
    // L = 2500 gives n = 2 and rest = 500, L = 1000 gives n = 0 and rest = 1000, and L = 2000
    // gives n = 2 and rest = 0, so no final call is made.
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
        // Reports L and not outLen, which padding can push past the total.
        Emit(self.EncryptionFileStatus, L, L);
    }

    OutputFile out;
    // The first offset bytes were never read into data, so the output has to keep them from the
    // existing file.
    if (!out.Open(path, {.keepPrefix = offset})) Fail(1016, "Error opening source File");
    if (!out.Write(data.data(), outLen)) Fail(1018, "Error writing to File");
    key.reset();
    in.Close();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    // Set before the event, so a handler of the completion event can already start another run.
    CipherState = 2;
    Emit(self.EncryptionFileComplete);
}

void clsEncryp::Impl::DecryptInPlace(const std::string& path, int32_t offset) {
    const fileops::FileInfo info = CheckExists(path);
    // The key comes before the directory check, the reverse of EncryptInPlace, so a failed
    // derivation is the error reported when both apply.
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
            // When R is an exact multiple of C no final call follows, so padding in the last chunk
            // has to be taken off here. EncryptInPlace also makes no final call for such lengths,
            // hence padding that may be absent and is removed only if valid.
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
    // Opened without keepPrefix, unlike in EncryptInPlace: what is written is only the plain bytes
    // gathered at the front of data.
    if (!out.Open(path)) Fail(1016, "Error opening source File");
    if (!out.Write(data.data(), outLen)) Fail(1018, "Error writing to File");
    key.reset();
    if (!out.Commit()) Fail(1018, "Error writing to File");
    attrs.Restore();
    CipherState = 2;
    Emit(self.DecryptionFileComplete);
}

}  // namespace tovi
