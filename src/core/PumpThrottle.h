#pragma once
// The beat a pump handler keeps. The engine calls the pump once per carried
// byte, so most calls only count down; the clock is read every few thousand
// calls, and the handler acts at most once an interval. Each thread keeps
// its own: two engines may work at once.
#include <chrono>
#include <cstdint>

namespace tovi {

class PumpThrottle {
public:
    explicit PumpThrottle(std::chrono::milliseconds interval) : interval_(interval) {}
    // Whether the handler should act on this call.
    bool Due() {
        if (countdown_ != 0) {
            --countdown_;
            return false;
        }
        countdown_ = kCallsPerLook - 1;
        const auto now = std::chrono::steady_clock::now();
        if (looked_ && now - last_ < interval_) return false;
        looked_ = true;
        last_ = now;
        return true;
    }

    static constexpr unsigned kCallsPerLook = 4096;

private:
    std::chrono::milliseconds interval_;
    unsigned countdown_ = 0;
    bool looked_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace tovi
