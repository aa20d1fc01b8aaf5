/*
 * Translates between the words a user types for ciphers, hashes and digest forms and the index
 * numbers behind them. Cipher and hash words come from the tables in algorithms, form words from
 * kForms, and typed words are lower-cased before the lookup. The list functions return views into
 * those tables, which JoinWords turns into readable text for the help.
 */
#include "cli/CliNames.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "cipher/Algorithms.h"

namespace tovi::cli {
namespace {

std::string Lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Index order is GetDigestedData's format number.
constexpr std::array<std::string_view, 3> kForms{"hex", "decimal", "raw"};

}  // namespace

std::optional<int> CipherIndex(const std::string& word) { return algorithms::CipherIndexOfWord(Lower(word)); }

std::optional<int> HashIndex(const std::string& word) {
    const std::string w = Lower(word);
    // The table is searched for "sha", so "sha1" is accepted as a second spelling.
    const auto index = algorithms::HashIndexOfWord(w == "sha1" ? "sha" : w);
    // Argon2id belongs to the modern lock, which needs no --hash.
    if (index && algorithms::kHashes[size_t(*index)].id == algorithms::kNoCalg) return std::nullopt;
    return index;
}

std::optional<int> FormIndex(const std::string& word) {
    const std::string w = Lower(word);
    for (size_t i = 0; i < kForms.size(); ++i)
        if (w == kForms[i]) return int(i);
    return std::nullopt;
}

std::string CipherWord(int index) {
    const auto& table = algorithms::kCiphers;
    return index >= 0 && size_t(index) < table.size() ? std::string(table[size_t(index)].word) : std::to_string(index);
}

std::string HashWord(int index) {
    const auto& table = algorithms::kHashes;
    return index >= 0 && size_t(index) < table.size() ? std::string(table[size_t(index)].word) : std::to_string(index);
}

// The header spells these defaults as plain numbers, so a change of the algorithm indices has to
// break the build here.
static_assert(kDefaultHideWithPassword == algorithms::kStealth);
static_assert(kDefaultCipherWithPassword == algorithms::kModernLock);

std::vector<std::string_view> CipherWords(bool stealth) {
    std::vector<std::string_view> words;
    for (const auto& c : algorithms::kCiphers)
        if (stealth || !c.stealth) words.push_back(c.word);
    return words;
}

std::vector<std::string_view> HashWords() {
    std::vector<std::string_view> words;
    // JoinWords marks the default by position in this list, so an entry skipped before
    // kDefaultHash would shift the mark.
    for (const auto& h : algorithms::kHashes)
        if (h.id != algorithms::kNoCalg) words.push_back(h.word);
    return words;
}

std::vector<std::string_view> FormWords() { return {kForms.begin(), kForms.end()}; }

std::string JoinWords(const std::vector<std::string_view>& words, std::string_view separator, std::string_view last,
                      int marked) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last separator wins: "a", "b", "c" with ", " and " or " give "a, b or c", and two
        // words give "a or b".
        if (i > 0) text += i + 1 == words.size() ? last : separator;
        text += words[i];
        if (int(i) == marked) text += " (default)";
    }
    return text;
}

std::string TrimBlanks(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    // For " ab " b is 1 and the last non-blank is at 2, so the length is 2. Only spaces count as
    // blanks, not tabs.
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace tovi::cli
