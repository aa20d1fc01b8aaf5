#pragma once
// Words of tovi-cli that need no engine: the words the options accept and
// how the digest forms read. (Extracted files are named by engine/ExtractNames.)
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovi::cli {

// The cipher service's settings when no option names others.
inline constexpr int kDefaultCipher = 0;   // RC2, when no password is given
inline constexpr int kDefaultCipherWithPassword = 5;   // the modern lock (encrypt, decrypt)
inline constexpr int kDefaultHideWithPassword = 6;     // the stealth layout (hide)
inline constexpr int kDefaultHash = 2;     // MD5

// Option words <-> algorithm indices of the cipher service, in any letter case.
std::optional<int> CipherIndex(const std::string& word);
std::optional<int> HashIndex(const std::string& word);   // "sha1" too
std::optional<int> FormIndex(const std::string& word);
std::string CipherWord(int index);   // the number itself when out of range
std::string HashWord(int index);

// Every word of a kind, in index order. The stealth layout only when asked
// for: only hide takes it, since it enciphers no file on its own.
std::vector<std::string_view> CipherWords(bool stealth = false);
std::vector<std::string_view> HashWords();
std::vector<std::string_view> FormWords();

// The words joined by `separator`, the last one by `last`; " (default)"
// follows the word at index `marked`.
std::string JoinWords(const std::vector<std::string_view>& words, std::string_view separator, std::string_view last,
                      int marked = -1);

// Leading and trailing blanks removed, as the windows do with a typed password.
std::string TrimBlanks(const std::string& s);

}  // namespace tovi::cli
