#include "engine/ExtractNames.h"

#include "core/Module.h"

namespace tovi {
namespace {

std::string RTrimBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string WithoutC1Controls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += utf8[i];
    }
    return out;
}

std::string ShownType(const std::string& type) {
    std::string out = RTrimBlanks(WithoutC1Controls(type));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    return out;
}

std::string ExtractName(const std::string& title, const std::string& type) {
    const std::string t = RTrimBlanks(WithoutC1Controls(title));
    const std::string ty = ShownType(type);
    std::string name = SafeFileComponent((ty.empty() || EndsWith(t, ty)) ? t : t + "." + ty);
    // A hidden name ('.gitconfig', '..') must not land unseen, or as this
    // folder or its parent.
    if (name.front() == '.') name.insert(0, 1, '_');
    return name;
}

std::string NumberedName(const std::string& name, int n) {
    const std::string suffix = "-" + std::to_string(n);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string ExtractNames::Take(const std::string& name) {
    if (taken_.insert(name).second) return name;
    int& n = next_.try_emplace(name, 2).first->second;
    for (;;) {
        std::string numbered = NumberedName(name, n++);
        if (taken_.insert(numbered).second) return numbered;
    }
}

}  // namespace tovi
