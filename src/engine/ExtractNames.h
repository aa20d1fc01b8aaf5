#pragma once
// The one rule for the name a hidden file is saved under, shared by tovi-cli
// and the extract wizard: title and type as the record carried them, made
// safe and visible as one file-name component, numbered when taken.
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tovi {

// `utf8` without the C1 control characters (U+0080 to U+009F): bytes a
// carrier can hold that a terminal would take as commands.
std::string WithoutC1Controls(const std::string& utf8);

// The type as it is shown: C1 controls and trailing blanks removed, other
// control characters turned to '_'.
std::string ShownType(const std::string& type);

// The name a hidden file is written under: its title without trailing blanks,
// then "." and the type unless the title already ends with the type; made safe
// as one file-name component (no '/', no control characters) and never hidden:
// a name that would start with '.' gets a leading '_'.
std::string ExtractName(const std::string& title, const std::string& type);

// "name.ext" -> "name-2.ext" (n = 2, 3, ...).
std::string NumberedName(const std::string& name, int n);

// Gives each file of a run its name: the first to ask for a name gets it,
// later ones get the next free number. Each base remembers where its numbers
// stand, so a run of n equal names costs O(n), and a number is skipped when a
// record really carries that numbered name.
class ExtractNames {
public:
    std::string Take(const std::string& name);

private:
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, int> next_;
};

}  // namespace tovi
