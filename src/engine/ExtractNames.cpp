#include "engine/ExtractNames.h"

#include <algorithm>
#include <cstdio>

#include "core/CodePage.h"
#include "core/Module.h"
#include "engine/HiddenBlock.h"

namespace tovi {
namespace {

std::string RTrimBlanks(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool HiddenControl(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
           // zero-width characters: two names that differ only by them look the same
           (cp >= 0x200B && cp <= 0x200D) || cp == 0x2060 || cp == 0xFEFF;
}

// Longest extension a cut title is taken to have started; longer ones are
// more likely a name with dots inside ("v1.2_relea" + "txt").
constexpr size_t kMaxRebuiltExtension = 5;

bool ExtensionCharacters(const std::string& ext) {
    for (char c : ext) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))) return false;
    }
    return true;
}

// A title cut at ten characters and the type of the same name: the
// name rebuilt when the text after the title's last dot is the start of an
// extension that the type ends, or empty when the two do not meet that way.
std::string RebuiltName(const std::string& title, const std::string& type) {
    if (Utf8Length(title) != kTitleBytes || type.empty()) return {};
    const size_t dot = title.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string cut = title.substr(dot + 1);
    // The largest overlap of the cut extension's end with the type's start.
    size_t overlap = std::min(cut.size(), type.size());
    while (overlap > 0 && cut.compare(cut.size() - overlap, overlap, type, 0, overlap) != 0) --overlap;
    // No overlap joins them only when the cut part is all of the type's start
    // (nothing, after a title that ends with its dot).
    if (overlap == 0 && !cut.empty()) return {};
    const std::string ext = cut + type.substr(overlap);
    if (Utf8Length(ext) > kMaxRebuiltExtension || !ExtensionCharacters(ext)) return {};
    return title.substr(0, dot + 1) + ext;
}

}  // namespace

std::string WithoutHiddenControls(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const size_t start = i;
        char32_t cp = 0;
        if (NextCodePoint(utf8, i, cp) && !HiddenControl(cp)) out.append(utf8, start, i - start);
    }
    return out;
}

std::string ShownType(const std::string& type) {
    std::string out = RTrimBlanks(WithoutHiddenControls(type));
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    return out;
}

std::string ExtractName(const std::string& title, const std::string& type) {
    const std::string t = RTrimBlanks(WithoutHiddenControls(title));
    const std::string ty = ShownType(type);
    std::string joined;
    if (ty.empty() || EndsWith(t, ty))
        joined = t;
    else if (ty.front() == '.' && t.size() > 1)
        // The type is a whole extension with its dot ("backup.tar" + ".gz"):
        // the title keeps its own, so that both survive.
        joined = (t.back() == '.' ? t.substr(0, t.size() - 1) : t) + ty;
    else if (joined = RebuiltName(t, ty); joined.empty())
        joined = t + "." + ty;
    std::string name = SafeFileComponent(joined);
    // A hidden name ('.gitconfig', '..') must not land unseen, or as this
    // folder or its parent.
    if (name.front() == '.') name.insert(0, 1, '_');
    return name;
}

std::string NumberedName(const std::string& name, int n) {
    const std::string suffix = "-" + std::to_string(n);
    const size_t dot = ExtensionStart(name);
    if (dot == std::string::npos) return name + suffix;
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

std::string NeutralTitle(int n) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "locked%02d", n);
    return buf;
}

std::string UnnamedFileName(int number, std::string& note) {
    const std::string name = NeutralTitle(number) + ".dat";
    note = "The hidden file " + name + " carries no name of its own; it is named " + name;
    return name;
}

}  // namespace tovi
