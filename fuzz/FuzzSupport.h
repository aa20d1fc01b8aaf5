#pragma once
// Shared by the fuzz targets, the seed writer and the reliability tests: the
// engine run the way a user runs it, and its signature as it writes it.
// Carriers themselves come from the tests' carrier builder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Module.h"
#include "core/MsgBox.h"
#include "engine/ClsStegano.h"
#include "support/Carriers.h"

namespace fuzzsup {

using tovi::testing::Bytes;
using tovi::testing::ReadFile;
using tovi::testing::WriteFile;

// A folder of the caller's own, for files it names itself. The program's
// private temporary folder takes only files the program made there, so a
// cipher destination named freely must live elsewhere.
inline const std::string& OwnFolder() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tovi-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return dir;
}

// Message boxes of the core go nowhere while fuzzing.
inline void Quiet() {
    tovi::SetMessageBoxHandler([](const std::string&, const std::string&, tovi::MsgIcon) {});
}

// Writes `carrier` through the engine with the given files attached and
// returns the output carrier ("" when the engine refused).
inline Bytes Encode(const Bytes& carrier, int32_t kind, const std::vector<std::string>& files,
                    const std::string& password = {}, int32_t cipher = 0, int32_t hash = 2) {
    const std::string dir = tovi::TempFolder();
    const std::string in = dir + "/seed-in", out = dir + "/seed-out";
    if (!WriteFile(in, carrier)) return {};
    Bytes result;
    {
        tovi::ClsStegano eng;
        eng.CarrierKind(kind);
        eng.ImageFile(in);
        int n = 0;
        for (const auto& f : files)
            if (!eng.AddFile(f, f, "k" + std::to_string(++n))) return {};
        if (!password.empty()) {
            eng.EncryptionAlgorithm(cipher);
            eng.HashAlgorithm(hash);
            eng.Pwd(password);
            eng.EncrypMe(true);
        }
        eng.Encodeit();
        if (!eng.EncodeSucceeded()) return {};
        eng.OutputImageFile(out);
        eng.Save2File();
        if (eng.SaveSucceeded()) result = ReadFile(out);
        if (eng.EncrypMe())
            for (const auto& rec : eng) std::remove(rec->filename.c_str());
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

// The 9 signature bytes, read back from a carrier the engine wrote.
inline Bytes EngineSignature() {
    const tovi::testing::Carrier bmp = tovi::testing::Bitmap24(240, 7);
    const Bytes out = Encode(bmp.bytes, bmp.kind, {});
    return out.empty() ? Bytes() : tovi::testing::Gather(out, bmp.dataOffset, 9);
}

}  // namespace fuzzsup
