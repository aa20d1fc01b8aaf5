#include "cli/CliNames.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tovi::cli {
namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string RTrimBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

constexpr std::array<const char*, 5> kCiphers{"rc2", "rc4", "des", "3des", "3des112"};
constexpr std::array<const char*, 4> kHashes{"md2", "md4", "md5", "sha"};
constexpr std::array<const char*, 3> kForms{"hex", "decimal", "raw"};

template <size_t N>
std::optional<int> Find(const std::array<const char*, N>& words, const std::string& word) {
    const std::string w = Lower(word);
    for (size_t i = 0; i < N; ++i)
        if (w == words[i]) return int(i);
    return std::nullopt;
}

}  // namespace

std::string ExtractName(const std::string& title, const std::string& type) {
    const std::string t = RTrimBlanks(title);
    const std::string ty = RTrimBlanks(type);
    std::string name = (ty.empty() || EndsWith(t, ty)) ? t : t + "." + ty;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7F) c = '_';
    }
    // A name made only of dots would name this folder or its parent.
    if (name.find_first_not_of('.') == std::string::npos) name = "_" + name;
    return name;
}

std::string NumberedName(const std::string& name, int n) {
    const std::string suffix = "-" + std::to_string(n);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::optional<int> CipherIndex(const std::string& word) { return Find(kCiphers, word); }
std::optional<int> HashIndex(const std::string& word) {
    if (Lower(word) == "sha1") return 3;
    return Find(kHashes, word);
}
std::optional<int> FormIndex(const std::string& word) { return Find(kForms, word); }

std::string CipherWord(int index) {
    return index >= 0 && index < int(kCiphers.size()) ? kCiphers[size_t(index)] : std::to_string(index);
}
std::string HashWord(int index) {
    return index >= 0 && index < int(kHashes.size()) ? kHashes[size_t(index)] : std::to_string(index);
}

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace tovi::cli
