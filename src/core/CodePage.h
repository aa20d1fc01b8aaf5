#pragma once
// Conversion between UTF-8 (file names and texts on this system) and the
// single-byte Windows-1252 code page (texts inside the hidden data block and
// passwords handed to the cipher service).
#include <optional>
#include <string>

namespace tovi {

// Each character becomes one byte; a character with no single-byte form
// (and each byte of malformed UTF-8) becomes '_'. The five bytes that
// Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to and from
// the control characters U+0081... so that every byte value survives a round trip.
std::string Utf8ToCp1252(const std::string& utf8);

// Each byte becomes one character, encoded as UTF-8.
std::string Cp1252ToUtf8(const std::string& cp1252);

// A password as the Windows-1252 bytes the Windows ciphers hash; nullopt when
// a character has no such byte: it would turn into '_', and then "пароль"
// and "секрет" would give the same key. Every front end refuses such a
// password with kPasswordNotCp1252.
std::optional<std::string> PasswordBytes(const std::string& utf8);
inline constexpr char kPasswordNotCp1252[] =
    "the password has characters that Windows-1252 cannot hold; the modern lock takes a password in any script";

// The character at utf8[i], with i moved past it; false, with i moved one
// byte, where the bytes there are not well-formed UTF-8 (overlong forms and
// surrogates included).
bool NextCodePoint(const std::string& utf8, size_t& i, char32_t& cp);

// Number of characters in a UTF-8 text (malformed bytes count one each).
size_t Utf8Length(const std::string& utf8);
// The first / last `count` characters of a UTF-8 text.
std::string Utf8Left(const std::string& utf8, size_t count);
std::string Utf8Right(const std::string& utf8, size_t count);

}  // namespace tovi
