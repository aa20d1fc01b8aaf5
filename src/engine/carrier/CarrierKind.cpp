/*
 * Decides a file's carrier kind and builds the dialogs' filter texts, all from the one table
 * kKinds. The content tests in the table are tried first, and the file's name decides when none of
 * them matches. The order of the table's rows is the order of the extensions and filters handed
 * out.
 */
#include "engine/carrier/CarrierKind.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "core/PosixIo.h"

namespace tovi {
namespace {

// Must not fall below the longest signature tested: with 7, PngSignature would never see its 8
// bytes and every PNG would be judged by name.
constexpr size_t kHeadBytes = 8;   // the most any content test looks at

bool PngSignature(const uint8_t* head, size_t n) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return n >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

// Start of image, then the first marker of a frame's header.
bool JpegStart(const uint8_t* head, size_t n) { return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }

constexpr std::array<CarrierKindFacts, 4> kKinds = {{
    {kCarrierBitmap, "BMP", ".bmp", nullptr, "Image File", "Bmp File", CarrierLook::BitmapPicture, nullptr},
    {kCarrierWave, "WAV", ".wav", nullptr, "Wave File", "Wave File", CarrierLook::Sound, nullptr},
    {kCarrierPng, "PNG", ".png", nullptr, "Png File", "Png File", CarrierLook::PngPicture, PngSignature},
    {kCarrierJpeg, "JPEG", ".jpg", ".jpeg", "Jpeg File", "Jpeg File", CarrierLook::JpegPicture, JpegStart},
}};

// The tail has to be in lower case already, since only the characters of s are folded, and only A
// to Z. For "A.BMP" and ".bmp" the comparison starts at index 5 - 4 = 1.
bool EndsWithNoCase(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const CarrierKindFacts> CarrierKinds() { return kKinds; }

// The pointer leads into the static table, so callers may keep it and must not free it.
const CarrierKindFacts* FactsOf(int32_t kind) {
    for (const CarrierKindFacts& k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

int32_t CarrierKindOfName(const std::string& path) {
    for (const CarrierKindFacts& k : kKinds)
        if (EndsWithNoCase(path, k.extension) || (k.alias && EndsWithNoCase(path, k.alias))) return k.kind;
    return kCarrierNone;
}

int32_t CarrierKindOf(const std::string& path) {
    // Non-blocking, so that a FIFO given as a carrier does not hang here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        uint8_t head[kHeadBytes] = {};
        const int64_t got = ReadAt(fd, head, sizeof head, 0);
        ::close(fd);
        // A read error gives a negative count, which the cast would turn into a huge length that
        // passes the tests' size checks; hence got > 0 first. A PNG named "x.bmp" returns
        // kCarrierPng here.
        for (const CarrierKindFacts& k : kKinds)
            if (got > 0 && k.byContent && k.byContent(head, size_t(got))) return k.kind;
    }
    return CarrierKindOfName(path);
}

std::vector<std::string_view> CarrierExtensions() {
    std::vector<std::string_view> words;
    for (const CarrierKindFacts& k : kKinds) words.push_back(k.extension);
    return words;
}

// The result begins "All Support|*.bmp;*.wav;*.png;*.jpg;*.jpeg|Image File|*.bmp|Wave File|*.wav".
std::string CarrierOpenFilter() {
    std::string all, each;
    for (const CarrierKindFacts& k : kKinds) {
        std::string patterns = "*" + std::string(k.extension);
        if (k.alias) patterns += ";*" + std::string(k.alias);
        all += (all.empty() ? "" : ";") + patterns;
        each += "|" + std::string(k.openLabel) + "|" + patterns;
    }
    return "All Support|" + all + each;
}

// The alias is left out, so kCarrierJpeg gives "Jpeg File|*.jpg".
std::string CarrierSaveFilter(int32_t kind) {
    const CarrierKindFacts* k = FactsOf(kind);
    return k ? std::string(k->saveLabel) + "|*" + k->extension : std::string();
}

}  // namespace tovi
