/*
 * Converts text between UTF-8 and Windows-1252 and counts or cuts UTF-8 by characters. Each walk
 * over UTF-8 goes through DecodeOne, which moves at least one byte even on malformed input, so the
 * loops end. The two conversions share kHigh, read by index one way and searched the other, and
 * PasswordBytes chains them to detect loss.
 */
#include "core/CodePage.h"

#include <cstdint>
#include <vector>

namespace tovi {
namespace {

// Code points of bytes 0x80..0x9F; the rest of the page equals Latin-1.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t ByteToCodePoint(uint8_t b) {
    return (b >= 0x80 && b <= 0x9F) ? kHigh[b - 0x80] : char32_t(b);
}

// 0x80..0x9F is left to the table search: U+20AC gives 0x80, while U+0080 is not in the table and
// gives -1.
int CodePointToByte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one character at s[i]; returns its byte length (>= 1) and sets cp,
// or returns 1 with ok = false for a malformed sequence.
size_t DecodeOne(const std::string& s, size_t i, char32_t& cp, bool& ok) {
    auto u = [&](size_t k) { return uint8_t(s[k]); };
    uint8_t b = u(i);
    ok = true;
    if (b < 0x80) { cp = b; return 1; }
    size_t len;
    char32_t min;
    // min is the smallest code point that needs this length. E2 82 AC starts with cp = 2, which
    // then becomes 0x82 and 0x20AC.
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else { ok = false; return 1; }
    if (i + len > s.size()) { ok = false; return 1; }
    for (size_t k = 1; k < len; ++k) {
        if ((u(i + k) & 0xC0) != 0x80) { ok = false; return 1; }
        cp = (cp << 6) | (u(i + k) & 0x3F);
    }
    // C0 80 decodes to 0, below min 0x80, and is refused as overlong; the caller resumes at the
    // 80, which is malformed by itself.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ok = false; return 1; }
    return len;
}

}  // namespace

std::string Utf8ToCp1252(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        bool ok;
        i += DecodeOne(utf8, i, cp, ok);
        int b = ok ? CodePointToByte(cp) : -1;
        out += b < 0 ? '_' : char(b);
    }
    return out;
}

std::string Cp1252ToUtf8(const std::string& cp1252) {
    std::string out;
    out.reserve(cp1252.size() * 2);
    for (char c : cp1252) AppendUtf8(out, ByteToCodePoint(uint8_t(c)));
    return out;
}

// i must be below utf8.size(); at the end the string's terminator would be read as a character.
bool NextCodePoint(const std::string& utf8, size_t& i, char32_t& cp) {
    bool ok;
    i += DecodeOne(utf8, i, cp, ok);
    return ok;
}

size_t Utf8Length(const std::string& utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size(); ++n) {
        char32_t cp;
        bool ok;
        i += DecodeOne(utf8, i, cp, ok);
    }
    return n;
}

std::string Utf8Left(const std::string& utf8, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < utf8.size(); ++n) {
        char32_t cp;
        bool ok;
        i += DecodeOne(utf8, i, cp, ok);
    }
    return utf8.substr(0, i);
}

std::string Utf8Right(const std::string& utf8, size_t count) {
    // Starts are collected from the front because how malformed bytes divide depends on decoding
    // forwards. For 61 C3 A9 they are 0 and 1, so a count of 1 returns C3 A9.
    std::vector<size_t> starts;
    for (size_t i = 0; i < utf8.size();) {
        starts.push_back(i);
        char32_t cp;
        bool ok;
        i += DecodeOne(utf8, i, cp, ok);
    }
    if (starts.size() <= count) return utf8;
    return utf8.substr(starts[starts.size() - count]);
}

std::optional<std::string> PasswordBytes(const std::string& utf8) {
    std::string bytes = Utf8ToCp1252(utf8);
    // A lost character comes back as '_' and differs from the input, while a typed '_' survives
    // unchanged.
    if (Cp1252ToUtf8(bytes) != utf8) return std::nullopt;
    return bytes;
}

}  // namespace tovi
