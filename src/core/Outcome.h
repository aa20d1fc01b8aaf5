#pragma once
// What an internal step came to. Objects with a SomeError event return these
// from their inner steps and raise the event once, at their own boundary.
#include <string>
#include <utility>

namespace tovi {

struct Outcome {
    bool ok = true;
    // The text to report; empty for a failure that has been reported already
    // (the cipher service raises its own errors, which the engine forwards).
    std::string message;
    // A refusal for want of room: a caller may follow the text with figures.
    bool noRoom = false;

    explicit operator bool() const { return ok; }
    static Outcome Failed(std::string text) { return {false, std::move(text)}; }
    static Outcome NoRoom(std::string text) { return {false, std::move(text), true}; }
    static Outcome FailedAndReported() { return {false, {}}; }
};

}  // namespace tovi
