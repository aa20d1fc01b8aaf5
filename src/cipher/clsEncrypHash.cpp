// The cipher object's hashing: a hash object, the data or the file it takes, its digest.
#include "cipher/clsEncrypImpl.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tovi {

using namespace encryp;
using crypto::Hash;
using crypto::Key;

// ---------------------------------------------------------------- hashing

void clsEncryp::CreateHash() {
    // Dropping the old object first also clears its digest and sets state 0, so if creation fails
    // below, later digest calls are refused.
    if (d_->HashState == 2) DestroyHash();
    if (!d_->AcquireProvider()) {
        d_->RaiseError(kErrBase + 1003, "Error getting a handle to key containers");
        return;
    }
    // The algorithm is fixed at this point; changing HashAlgorithm afterwards needs another
    // CreateHash to take effect.
    d_->HashHandle = Hash::Create(*d_->ProviderHandle, d_->HashAlgId);
    if (!d_->HashHandle) {
        d_->RaiseError(kErrBase + 1002, "Unable to initialize Hash object");
        return;
    }
    d_->HashState = 2;
}

// A length of 0 stands for failure, whether the object is absent or refuses its value; both digest
// methods turn it into code 1006.
void clsEncryp::Impl::ReadDigest() {
    size_t len = 0;
    DigestLength = HashHandle && HashHandle->Value(Digest, sizeof Digest, len) ? static_cast<int32_t>(len) : 0;
}

void clsEncryp::HashDigestData(const std::string& sData) {
    if (d_->HashState == 1) return;
    // The previous digest is given up before anything can fail, so GetDigestedData cannot return
    // an old result after a failed call.
    d_->DigestReady = false;
    d_->DigestLength = 0;
    if (d_->HashState != 2) {
        d_->RaiseError(kErrBase + 1004, "Hash Object has not been created yet");
        return;
    }
    Emit(HashDataStart);
    d_->HashState = 1;
    // On failure RunHashOp puts the state back to 2, not 0, because the hash object still exists.
    d_->RunHashOp([&] {
        if (!d_->HashHandle->Data(reinterpret_cast<const uint8_t*>(sData.data()), sData.size()))
            Fail(1005, "Error 'digesting' data");
        d_->ReadDigest();
        if (d_->DigestLength == 0) Fail(1006, "Error setting/getting digested data");
        // Set before the event, so a handler of HashDataComplete can already fetch the digest.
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
        // An empty file is refused with the empty-buffer fault, after the start event and a status
        // of 0 of 0.
        if (S == 0) EmptyBuffer();
        const int32_t C = d_->ChunkSize;
        std::vector<uint8_t> buf(static_cast<size_t>(std::min(S, C)));
        auto hashPiece = [&](int32_t n) {
            if (!in.Read(buf.data(), n)) Fail(1017, "Error reading data");
            if (!d_->HashHandle->Data(buf.data(), static_cast<size_t>(n))) Fail(1005, "Error digesting data");
        };
        // A file of exactly one chunk takes the loop, which runs once and leaves no remainder.
        // 2500 bytes in chunks of 1000 report 1000, 2000 and 2500 after the initial 0.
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

// Format 0 writes two hex digits and a tab per byte, 1 plain decimals with nothing between them, 2
// the raw bytes. Bytes 10 and 255 give 0A and FF, each followed by a tab, in format 0, and 10255
// in format 1.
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
        // The longest piece is three characters, such as 255, plus the terminator.
        char piece[4];
        int n = 1;
        if (echfFormat == 0) n = std::snprintf(piece, sizeof piece, "%02X\t", b);
        else if (echfFormat == 1) n = std::snprintf(piece, sizeof piece, "%u", b);
        else piece[0] = static_cast<char>(b);
        // The explicit length matters for raw bytes, where a zero byte must be kept and no
        // terminator is written.
        out.append(piece, static_cast<size_t>(n));
    }
    return out;
}

void clsEncryp::DestroyHash() {
    // In state 1 nothing happens, so a status handler cannot free the hash object while a file is
    // being digested.
    if (d_->HashState != 2) return;
    d_->HashHandle.reset();
    d_->DigestLength = 0;
    d_->DigestReady = false;
    d_->HashState = 0;
}

}  // namespace tovi
