#pragma once
// The one rule for the name a hidden file is saved under, shared by tovi-cli
// and the extract wizard: title and type as the record carried them, made
// safe and visible as one file-name component, numbered when taken.
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tovi {

// `utf8` without what a carrier may hold to fool a reader: the C1 control
// characters (U+0080 to U+009F), which a terminal takes as commands; the
// bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), which make "\u202Etxt.exe"
// read as "exe.txt"; the zero-width characters (U+200B to U+200D, U+2060,
// U+FEFF), which make two different names look alike; and every byte that is
// not well-formed UTF-8.
std::string WithoutHiddenControls(const std::string& utf8);

// The type as it is shown: hidden controls and trailing blanks removed, other
// control characters turned to '_'.
std::string ShownType(const std::string& type);

// The name a hidden file is written under: its title without trailing blanks,
// then "." and the type unless the title already ends with the type; made safe
// as one file-name component (no '/', no control characters) and never hidden:
// a name that would start with '.' gets a leading '_'.
// A title of the full ten characters may end with the start of an extension
// that the type (the name's last three characters) completes; the name is then
// rebuilt: "numbers.cs" + "csv" -> "numbers.csv", "holiday.jp" + "peg" ->
// "holiday.jpeg", "big_1.2MB." + "bin" -> "big_1.2MB.bin". A type that is a
// whole extension with its dot joins the title as it is: "backup.tar" +
// ".gz" -> "backup.tar.gz".
std::string ExtractName(const std::string& title, const std::string& type);

// "locked01", "locked02", ...: the title a modern lock's record carries.
std::string NeutralTitle(int n);

// A hidden file that carries an empty name of its own would be impossible
// to save: it is saved under its neutral name (record `number`, from 1),
// and `note` gets the sentence that says so.
std::string UnnamedFileName(int number, std::string& note);

// "name.ext" -> "name-2.ext" (n = 2, 3, ...); "name.tar.gz" -> "name-2.tar.gz".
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
