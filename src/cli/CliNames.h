#pragma once
// Naming rules of tovi-cli that need no engine: the name a hidden file is
// written under, the words the options accept, and how the digest forms read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::cli {

// The name a hidden file is written under: its title without trailing blanks,
// then "." and the type unless the title already ends with the type; made safe
// as one file-name component (no '/', no control characters, never "." or "..").
std::string ExtractName(const std::string& title, const std::string& type);

// "name.ext" -> "name-2.ext" (n = 2, 3, ...) for the second file of a run that
// would get the same name.
std::string NumberedName(const std::string& name, int n);

// The cipher service's settings when no option names others.
inline constexpr int kDefaultCipher = 0;   // RC2
inline constexpr int kDefaultHash = 2;     // MD5

// Option words <-> algorithm indices of the cipher service, in any letter case.
std::optional<int> CipherIndex(const std::string& word);
std::optional<int> HashIndex(const std::string& word);   // "sha1" too
std::optional<int> FormIndex(const std::string& word);
std::string CipherWord(int index);   // the number itself when out of range
std::string HashWord(int index);

// Every word of a kind, in index order.
std::vector<std::string_view> CipherWords();
std::vector<std::string_view> HashWords();
std::vector<std::string_view> FormWords();

// The words joined by `separator`, the last one by `last`; " (default)"
// follows the word at index `marked`.
std::string JoinWords(const std::vector<std::string_view>& words, std::string_view separator, std::string_view last,
                      int marked = -1);

// Leading and trailing blanks removed, as the windows do with a typed password.
std::string TrimBlanks(const std::string& s);

}  // namespace tovi::cli
