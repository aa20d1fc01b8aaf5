#pragma once
// Naming rules of tovi-cli that need no engine: the name a hidden file is
// written under, the words the options accept, and how the digest forms read.
#include <optional>
#include <string>

namespace tovi::cli {

// The name a hidden file is written under: its title without trailing blanks,
// then "." and the type unless the title already ends with the type; made safe
// as one file-name component (no '/', no control characters, never "." or "..").
std::string ExtractName(const std::string& title, const std::string& type);

// "name.ext" -> "name-2.ext" (n = 2, 3, ...) for the second file of a run that
// would get the same name.
std::string NumberedName(const std::string& name, int n);

// Option words <-> algorithm indices of the cipher service.
std::optional<int> CipherIndex(const std::string& word);   // rc2 rc4 des 3des 3des112
std::optional<int> HashIndex(const std::string& word);     // md2 md4 md5 sha
std::optional<int> FormIndex(const std::string& word);     // hex decimal raw
std::string CipherWord(int index);   // the number itself when out of range
std::string HashWord(int index);

// Leading and trailing blanks removed, as the windows do with a typed password.
std::string TrimBlanks(const std::string& s);

}  // namespace tovi::cli
