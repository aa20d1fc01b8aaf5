#pragma once
// What the user is told about wrong passwords. The Windows ciphers have no
// check value: a wrong key shows only as padding that does not check out, and
// not even that with RC4 or with a body that ends on a whole chunk.
#include <cstdint>
#include <string>

namespace tovi {

inline constexpr char kWrongPassword[] = "Wrong password, or the hidden file is damaged";
inline constexpr char kCannotTellWrongPassword[] =
    "this cipher cannot tell a wrong password; check the extracted file";

// The text for a failure the cipher service reported while deciphering: a
// refused decipher call becomes kWrongPassword with the service's own words
// and code after it; anything else keeps its description.
std::string DecipherFailureText(int32_t errNumber, const std::string& description);
// Whether `errNumber` is the cipher service's refused decipher call, which
// is how a wrong password shows.
bool RefusedDecipher(int32_t errNumber);

// Whether deciphering `encipheredBytes` with the cipher at `encryptionIndex`
// in chunks of `chunkSize` would notice a wrong password: a stream cipher
// never does; a block cipher only where a final piece carries padding, which
// a body of more than one chunk and a whole number of chunks need not.
bool CanTellWrongPassword(int32_t encryptionIndex, int64_t encipheredBytes, int32_t chunkSize);

}  // namespace tovi
