// The cipher service on arbitrary enciphered input, all five ciphers.
//
// Input: cipher (byte 0, mod 5), hash (byte 1, mod 4), speed (byte 2, mod 3:
// chunks of 1000, 2000 or 4000 bytes so that small inputs span several
// chunks), password length (byte 3, mod 16), the password, then the data.
// Checks:
//  - DecryptToDestFile on the data either completes or reports SomeError, and
//    a failure leaves the existing destination as it was;
//  - EncryptToDestFile of the data followed by DecryptToDestFile gives the
//    data back (except where the enciphered form itself cannot tell padding
//    from data: a block-cipher file of a whole number of chunks, no padding).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "cipher/clsEncryp.h"

using namespace fuzzsup;

namespace {
std::string g_dir;
const Bytes kExisting = "the destination as it was before";

struct Outcome {
    int errors = 0;
    int completes = 0;
};

void Wire(tovi::clsEncryp& c, Outcome& o) {
    c.SomeError = [&o](int32_t, std::string&) { ++o.errors; };
    c.EncryptionFileComplete = [&o] { ++o.completes; };
    c.DecryptionFileComplete = [&o] { ++o.completes; };
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    g_dir = OwnFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t cipher = data[0] % 5, hash = data[1] % 4, speed = data[2] % 3;
    const size_t pwLen = data[3] % 16;
    if (size < 4 + pwLen) return 0;
    const Bytes password(reinterpret_cast<const char*>(data + 4), pwLen);
    const Bytes body(reinterpret_cast<const char*>(data + 4 + pwLen), size - 4 - pwLen);
    const std::string src = g_dir + "/src", dest = g_dir + "/dest", enc = g_dir + "/enc", back = g_dir + "/back";

    tovi::clsEncryp c;
    c.EncryptionAlgorithm(cipher);
    c.HashAlgorithm(hash);
    c.Speed(speed);
    c.Password(password);
    if (c.EncryptionAlgorithm() != cipher || c.ChunkSize() <= 0) std::abort();

    // Arbitrary enciphered input into an existing destination.
    if (!WriteFile(src, body) || !WriteFile(dest, kExisting)) std::abort();
    Outcome d;
    Wire(c, d);
    c.DecryptToDestFile(src, dest, 0);
    if (d.errors + d.completes != 1) std::abort();
    if (d.errors && ReadFile(dest) != kExisting) std::abort();
    if (c.CipherState() == 1) std::abort();

    // Round trip.
    Outcome e;
    Wire(c, e);
    std::remove(enc.c_str());
    c.EncryptToDestFile(src, enc, 0);
    if (e.errors + e.completes != 1) std::abort();
    if (e.completes) {
        const Bytes enciphered = ReadFile(enc);
        const bool block = cipher != 1;
        const int64_t C = c.ChunkSize();
        if (!block && enciphered.size() != body.size()) std::abort();
        Outcome b;
        Wire(c, b);
        std::remove(back.c_str());
        c.DecryptToDestFile(enc, back, 0);
        if (b.completes != 1 || b.errors != 0) std::abort();
        const bool ambiguous = block && int64_t(body.size()) > C && int64_t(body.size()) % C == 0;
        if (!ambiguous && ReadFile(back) != body) std::abort();
    }
    std::remove(src.c_str());
    std::remove(dest.c_str());
    std::remove(enc.c_str());
    std::remove(back.c_str());
    return 0;
}
