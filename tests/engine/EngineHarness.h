#pragma once
// Engine-test helpers: a fresh folder per test, a harness that records the
// engine's events, one hide through the engine's steps, and a pump handler
// installed for a scope.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/Module.h"
#include "engine/ClsStegano.h"
#include "support/Carriers.h"

namespace tovi::testing {

// A fresh folder for one test, inside the process's private temp folder.
inline std::string Scratch(const std::string& name) {
    std::string dir = tovi::TempFolder() + "/" + name;
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return dir;
}

// Records every event of an engine.
struct Harness {
    tovi::ClsStegano eng;
    std::vector<std::pair<int32_t, std::string>> status;
    std::vector<std::string> errors;
    explicit Harness(int32_t carrierKind = tovi::kCarrierNone) {
        eng.CarrierKind(carrierKind);
        eng.StatusChanged = [this](int32_t p, const std::string& s) { status.emplace_back(p, s); };
        eng.SomeError = [this](const std::string& s) { errors.push_back(s); };
    }
    bool Saw(const std::string& text) const {
        for (auto& s : status)
            if (s.second == text) return true;
        return false;
    }
};

// The engine's own texts the tests expect.
inline constexpr char kNoToviText[] = "The selected image no contain any data to extract or haven't a Tovi format";
inline constexpr char kDamagedText[] = "The hidden data in the selected image is damaged";
inline constexpr char kTooLongText[] = "The File can't be add. Too long to be attach! in AddFile";

// The first error an engine raised, for failure messages.
inline std::string FirstError(const Harness& h) { return h.errors.empty() ? std::string() : h.errors[0]; }

inline bool Contains(const std::vector<std::string>& v, const std::string& part) {
    for (auto& s : v)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

// The files in the process's private temp folder.
inline std::vector<std::string> ListTemp() {
    std::vector<std::string> names;
    if (DIR* d = opendir(tovi::TempFolder().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_type == DT_REG) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// How a hide enciphers its files: with `password` (Windows-1252 bytes) when
// it is not empty, by the cipher and hash given (-1 keeps the engine's).
struct Lock {
    std::string password;
    int32_t cipher = -1;
    int32_t hash = -1;
};

// One hide through the engine's specified steps: ImageFile(carrier), AddFile
// for each file in order (keyed "k0", "k1", ...), the lock, Encodeit and,
// when `out` is not empty, Save2File to it. True when every step taken
// succeeded; the harness keeps the engine with its records and every event.
inline bool Hide(Harness& h, const std::string& carrier, const std::vector<std::string>& files,
                 const std::string& out = {}, const Lock& lock = {}) {
    h.eng.ImageFile(carrier);
    for (size_t i = 0; i < files.size(); ++i)
        if (!h.eng.AddFile(files[i], "", "k" + std::to_string(i))) return false;
    if (!lock.password.empty()) {
        if (lock.cipher >= 0) h.eng.EncryptionAlgorithm(lock.cipher);
        if (lock.hash >= 0) h.eng.HashAlgorithm(lock.hash);
        h.eng.Pwd(lock.password);
        h.eng.EncrypMe(true);
    }
    h.eng.Encodeit();
    if (!h.eng.EncodeSucceeded()) return false;
    if (out.empty()) return true;
    h.eng.OutputImageFile(out);
    h.eng.Save2File();
    return h.eng.SaveSucceeded();
}

// Checks that `out` is `in` with only the low bits of the first `spread`
// data-area bytes allowed to differ, and that it ends at the data area's end.
inline void ExpectOnlyLowBitsChanged(const Carrier& in, const Bytes& out, size_t spread) {
    ASSERT_EQ(out.size(), in.dataEnd);
    EXPECT_EQ(out.substr(0, in.dataOffset), in.bytes.substr(0, in.dataOffset));
    size_t diffHigh = 0, diffAfter = 0;
    for (size_t i = in.dataOffset; i < in.dataEnd; ++i) {
        const uint8_t x = uint8_t(out[i]) ^ uint8_t(in.bytes[i]);
        if (x & 0xFE) ++diffHigh;
        if (x && i >= in.dataOffset + spread) ++diffAfter;
    }
    EXPECT_EQ(diffHigh, 0u);
    EXPECT_EQ(diffAfter, 0u);
}

// Installs a pump handler for the life of the object.
struct PumpScope {
    tovi::PumpHandler old;
    explicit PumpScope(tovi::PumpHandler h) : old(tovi::SetPumpHandler(std::move(h))) {}
    ~PumpScope() { tovi::SetPumpHandler(std::move(old)); }
};

}  // namespace tovi::testing
