#pragma once
// The plain-text form the detectors' weights are kept in: numbers written
// exactly (shortest round-trip form) and read back as whitespace-separated
// tokens. Shared by the ensemble and the collapsed detector.
#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tovi::analysis::weightstext {

inline void AppendNumber(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}
    std::string_view Next() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        const size_t start = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    bool Word(std::string_view w) { return Next() == w; }
    // A whole token as a finite number; anything else is refused.
    template <class T>
    bool Number(T& v) {
        const std::string_view t = Next();
        if (t.empty()) return false;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(double(v));
    }
    bool AtEnd() { return Next().empty(); }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace tovi::analysis::weightstext
