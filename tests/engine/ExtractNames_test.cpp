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
    // Every C1 character goes, a lone lead byte stays as it came.
    std::string all;
    for (int c = 0x80; c <= 0x9F; ++c) all += std::string("\xC2") + char(c);
    EXPECT_EQ(WithoutC1Controls("<" + all + ">"), "<>");
    EXPECT_EQ(WithoutC1Controls("end\xC2"), "end\xC2");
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
