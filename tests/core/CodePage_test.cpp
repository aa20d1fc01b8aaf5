// Conversion between UTF-8 and the single-byte code page of the hidden block.
#include <gtest/gtest.h>

#include <string>

#include "core/CodePage.h"

using namespace tovi;

TEST(CodePage, ConvertsBothWays) {
    EXPECT_EQ(Utf8ToCp1252("NOTES.TXT"), "NOTES.TXT");
    EXPECT_EQ(Utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");          // é, €
    EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD\xF0\x9F\x98\x80x"), "__x");                 // CJK, emoji
    EXPECT_EQ(Utf8ToCp1252("a\xFF\xC3"), "a__");                                      // malformed bytes
    EXPECT_EQ(Cp1252ToUtf8("\x80\x9F\xE9"), "\xE2\x82\xAC\xC5\xB8\xC3\xA9");
    // Every byte value survives the trip through UTF-8 (passwords are arbitrary bytes).
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(CodePage, CountsAndCutsCharacters) {
    std::string s = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
    EXPECT_EQ(Utf8Length(s), 4u);
    EXPECT_EQ(Utf8Left(s, 3), "ab\xC3\xA9");
    EXPECT_EQ(Utf8Right(s, 2), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(Utf8Right("a.c", 3), "a.c");
    EXPECT_EQ(Utf8Right("c", 3), "c");
}
