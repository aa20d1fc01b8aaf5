/*
 * Recognises the one decipher error that points to a wrong password, words it for the user, and
 * tells beforehand whether a cipher run could show that error at all.
 */
#include "cipher/WrongPassword.h"

#include "cipher/Algorithms.h"
#include "cipher/clsEncryp.h"

namespace tovi {

namespace {
constexpr int32_t kRefusedDecipher = 1012;
}

bool RefusedDecipher(int32_t errNumber) { return errNumber == clsEncryp::kErrBase + kRefusedDecipher; }

std::string DecipherFailureText(int32_t errNumber, const std::string& description) {
    if (!RefusedDecipher(errNumber)) return description;
    return std::string(kWrongPassword) + " (" + description + ", code " + std::to_string(kRefusedDecipher) + ")";
}

bool CanTellWrongPassword(int32_t encryptionIndex, int64_t encipheredBytes, int32_t chunkSize) {
    // Has to come before the table is indexed below.
    if (encryptionIndex < 0 || size_t(encryptionIndex) >= algorithms::kCiphers.size()) return false;
    if (algorithms::kCiphers[size_t(encryptionIndex)].tellsWrongPassword) return true;
    if (!algorithms::kCiphers[size_t(encryptionIndex)].block) return false;
    // The last of several whole chunks is deciphered without the final mark.
    return !(chunkSize > 0 && encipheredBytes > chunkSize && encipheredBytes % chunkSize == 0);
}

}  // namespace tovi
