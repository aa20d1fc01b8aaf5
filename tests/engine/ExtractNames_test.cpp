// The names hidden files are saved under, shared by tovi-cli and the extract
// wizard: cleaned from what a carrier may hold, numbered when taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ExtractNames.h"

using namespace tovi;

namespace {

struct NameCase {
    std::string title, type, name;
};

TEST(ExtractNames, TitleAndTypeMakeOneSafeVisibleName) {
    const std::vector<NameCase> cases = {
        {"NOTES.TXT", "TXT", "NOTES.TXT"},
        {"report    ", "txt", "report.txt"},
        {"noext", "ext", "noext"},
        {"longfilena", "dat", "longfilena.dat"},
        {"ab", "ab ", "ab"},
        {"a/b", "txt", "a_b.txt"},
        {"x\x01y", "bin", "x_y.bin"},
        {"caf\xC3\xA9", "doc", "caf\xC3\xA9.doc"},
        // Hidden names become visible, and never this folder or its parent.
        {".gitconfig", "fig", "_.gitconfig"},
        {".curlrc", "lrc", "_.curlrc"},
        {".profile", "   ", "_.profile"},
        {"..", "   ", "_.."},
        {".", "   ", "_."},
        {"", "txt", "_.txt"},
        {"", "   ", "_"},
        // C1 controls (bytes 81, 8D, 8F, 90 and 9D of the code page) are dropped.
        {"a\xC2\x81" "b", "txt", "ab.txt"},
        {"\xC2\x9D.bashrc", "hrc", "_.bashrc"},
        {"x", "\xC2\x90tx", "x.tx"},
        {"\xC2\x8F\xC2\x8D", "\xC2\x81\xC2\x81\xC2\x81", "_"},
        // Characters next to the C1 range stay.
        {"\xC2\xA0" "a", "t\xC2\xBFx", "\xC2\xA0" "a.t\xC2\xBFx"},
        {"\xE2\x82\xAC", "txt", "\xE2\x82\xAC.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractName(c.title, c.type), c.name) << c.title << " | " << c.type;
}

TEST(ExtractNames, ShownTypeCannotSteerATerminal) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"txt", "txt"},       {"ab ", "ab"},           {"\xC2\x9B" "2J", "2J"},  // C1 CSI
        {"\x1B[m", "_[m"},    {"a\x7F" "b", "a_b"},    {"\xC2\x85\xC2\x9F" "a", "a"},
        {"   ", ""},          {"\xC3\xA9t ", "\xC3\xA9t"},
    };
    for (const auto& [type, shown] : cases) EXPECT_EQ(ShownType(type), shown) << type;
    // Every C1 character goes, and so does a lone lead byte.
    std::string all;
    for (int c = 0x80; c <= 0x9F; ++c) all += std::string("\xC2") + char(c);
    EXPECT_EQ(WithoutHiddenControls("<" + all + ">"), "<>");
    EXPECT_EQ(WithoutHiddenControls("end\xC2"), "end");
}

TEST(ExtractNames, BidirectionalControlsAndMalformedBytesNeverReachAName) {
    // Every embedding, override and isolate, and the three marks.
    std::vector<std::string> bidi = {"\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F"};
    for (int c = 0xAA; c <= 0xAE; ++c) bidi.push_back(std::string("\xE2\x80") + char(c));
    for (int c = 0xA6; c <= 0xA9; ++c) bidi.push_back(std::string("\xE2\x81") + char(c));
    for (const auto& b : bidi) {
        // "\u202Etxt.exe" would read as "exe.txt".
        EXPECT_EQ(ExtractName(b + "txt.exe", ""), "txt.exe") << b;
        EXPECT_EQ(ExtractName("a" + b + "b", "t" + b + "x"), "ab.tx") << b;
        EXPECT_EQ(ShownType(b + "exe"), "exe") << b;
    }
    const std::vector<NameCase> cases = {
        {"a\xFF" "b", "", "ab"},                      // never a UTF-8 byte
        {"x\xC0\xAF" "y", "", "xy"},                  // an overlong '/'
        {"s\xED\xA0\x80" "t", "", "st"},             // a surrogate
        {"cut\xE2\x80", "", "cut"},                   // a character cut short
        {"\xF4\x90\x80\x80" "z", "", "z"},          // past U+10FFFF
        {"\xE2\x80\xAE", "txt", "_.txt"},            // nothing left of the title
        // Neighbours of the removed characters stay.
        {"\xE2\x80\xA9" "a\xE2\x81\xAA", "", "\xE2\x80\xA9" "a\xE2\x81\xAA"},
        {"\xD8\x9B\xE2\x80\x8A", "", "\xD8\x9B\xE2\x80\x8A"},
        {"\xF0\x9F\x98\x80", "", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractName(c.title, c.type), c.name) << c.title;
}

TEST(ExtractNames, ZeroWidthCharactersCannotMakeTwoNamesLookAlike) {
    // U+200B, U+200C, U+200D, U+2060 and U+FEFF.
    const std::vector<std::string> invisible = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE2\x81\xA0",
                                                "\xEF\xBB\xBF"};
    for (const auto& z : invisible) {
        EXPECT_EQ(ExtractName("pay" + z + "roll.xls", "xls"), "payroll.xls") << z;
        EXPECT_EQ(ExtractName(z + ".ssh", ""), "_.ssh") << z;
        EXPECT_EQ(ShownType("t" + z + "xt"), "txt") << z;
    }
    // Their neighbours stay: U+200A, U+2061 and U+FEFE.
    for (const std::string kept : {"\xE2\x80\x8A", "\xE2\x81\xA1", "\xEF\xBB\xBE"})
        EXPECT_EQ(ExtractName("a" + kept + "b", ""), "a" + kept + "b") << kept;
}

TEST(ExtractNames, CutTitleAndTypeGiveBackTheNameTheyCameFrom) {
    const std::vector<NameCase> cases = {
        {"numbers.cs", "csv", "numbers.csv"},
        {"big_1.2MB.", "bin", "big_1.2MB.bin"},
        {"holiday.jp", "peg", "holiday.jpeg"},
        {"holiday.jp", "jpg", "holiday.jpg"},
        {"report.xls", "lsx", "report.xlsx"},
        {"HOLIDAY.JP", "PEG", "HOLIDAY.JPEG"},
        {"NUMBERS.CS", "CSV", "NUMBERS.CSV"},
        {"archive.t", "t  ", "archive.t"},
        // Counted in characters: "cafesss.tx" with an e-acute is 11 bytes.
        {"caf\xC3\xA9sss.tx", "txt", "caf\xC3\xA9sss.txt"},
        // Names of exactly ten characters travel whole.
        {"readme.txt", "txt", "readme.txt"},
        {"photo.jpeg", "peg", "photo.jpeg"},
        // No extension in the title: nothing to rebuild, even where the title
        // ends with the type's first letter.
        {"abcdefghij", "txt", "abcdefghij.txt"},
        {"data_set_t", "txt", "data_set_t.txt"},
        // Dots inside names: the text after the last one does not start an
        // extension the type ends.
        {"v1.2_relea", "txt", "v1.2_relea.txt"},
        {"version1.2", "zip", "version1.2.zip"},
        {"photo.edit", "txt", "photo.edit.txt"},
        {"a.b c.d_ef", "txt", "a.b c.d_ef.txt"},
        // A short title was never cut: it is the whole name.
        {"numbers.cs", "csv", "numbers.csv"},
        {"notes.cs", "csv", "notes.cs.csv"},
        {"locked01", "dat", "locked01.dat"},
        // Letter case must agree, as it does for one name.
        {"Numbers.cs", "CSV", "Numbers.cs.CSV"},
        // A type with its dot is a second extension: both stay.
        {"backup.tar", ".gz", "backup.tar.gz"},
        {"photo.tar.", ".gz", "photo.tar.gz"},
        {"BACKUP.TAR", ".XZ", "BACKUP.TAR.XZ"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractName(c.title, c.type), c.name) << c.title << " | " << c.type;
}

TEST(ExtractNames, LongNamesAreCutBeforeTheirExtension) {
    struct LongCase {
        std::string name;
        std::string ends;  // what the cut name ends with
        size_t kept;       // bytes of the original's start that it keeps
        size_t size;       // bytes of the cut name
    };
    std::string accents;
    for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";   // two bytes each
    const std::vector<LongCase> cases = {
        {std::string(220, 'r') + "final.pdf", "r.pdf", 196, 200},   // 229 bytes
        // A compound extension stays whole.
        {std::string(190, 'r') + "-" + std::string(20, 'x') + ".tar.gz", "x.tar.gz", 193, 200},
        // Dotted numbers are no inner extension.
        {std::string(220, 'v') + "1.2.zip", "v.zip", 196, 200},
        // The cut falls inside a two-byte character: the whole character goes.
        {"ab" + accents + ".docx", "\xC3\xA9.docx", 194, 199},
        // A long text after the last dot is no extension.
        {"a." + std::string(240, 'z'), "zzz", 200, 200},
        // Short enough: untouched.
        {std::string(196, 'r') + ".pdf", "r.pdf", 200, 200},
    };
    for (const auto& c : cases) {
        const std::string got = ExtractName(c.name, "");
        EXPECT_EQ(got.size(), c.size) << got;
        EXPECT_EQ(got.substr(0, c.kept), c.name.substr(0, c.kept)) << got;
        EXPECT_TRUE(got.size() >= c.ends.size() && got.compare(got.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
            << got;
        EXPECT_EQ(WithoutHiddenControls(got), got) << "well-formed UTF-8: " << got;
    }
}

TEST(ExtractNames, NumbersSkipNamesThatRecordsReallyCarry) {
    struct RunCase {
        std::vector<std::string> asked, given;
    };
    const std::vector<RunCase> runs = {
        {{"a.txt", "a.txt", "a.txt"}, {"a.txt", "a-2.txt", "a-3.txt"}},
        // A record that really is "a-2.txt" after the numbered one gets a number of its own.
        {{"a.txt", "a.txt", "a-2.txt", "a.txt"}, {"a.txt", "a-2.txt", "a-2-2.txt", "a-3.txt"}},
        // One that comes first keeps its name, and the numbering steps over it.
        {{"a-3.txt", "a.txt", "a.txt", "a.txt", "a.txt"}, {"a-3.txt", "a.txt", "a-2.txt", "a-4.txt", "a-5.txt"}},
        {{"noext", "noext", "_.gitconfig", "_.gitconfig"}, {"noext", "noext-2", "_.gitconfig", "_-2.gitconfig"}},
        {{"a.tar.gz", "a.tar.gz", "v1.2.zip", "v1.2.zip"}, {"a.tar.gz", "a-2.tar.gz", "v1.2.zip", "v1.2-2.zip"}},
    };
    for (const auto& r : runs) {
        ExtractNames names;
        std::vector<std::string> given;
        for (const auto& a : r.asked) given.push_back(names.Take(a));
        EXPECT_EQ(given, r.given);
    }
}

TEST(ExtractNames, ThousandsOfEqualNamesAreNumberedInOrder) {
    ExtractNames names;
    constexpr int kCount = 20000;
    EXPECT_EQ(names.Take("same.txt"), "same.txt");
    for (int n = 2; n <= kCount; ++n) ASSERT_EQ(names.Take("same.txt"), "same-" + std::to_string(n) + ".txt");
}

}  // namespace
