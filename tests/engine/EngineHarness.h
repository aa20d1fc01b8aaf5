#pragma once
// Engine-test helpers: a fresh folder per test, a harness that records the
// engine's events, and a pump handler installed for a scope.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/Module.h"
#include "engine/ClsStegano.h"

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

// Installs a pump handler for the life of the object.
struct PumpScope {
    tovi::PumpHandler old;
    explicit PumpScope(tovi::PumpHandler h) : old(tovi::SetPumpHandler(std::move(h))) {}
    ~PumpScope() { tovi::SetPumpHandler(std::move(old)); }
};

}  // namespace tovi::testing
