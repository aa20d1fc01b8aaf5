#include "engine/carrier/PngChunks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/OutputFile.h"
#include "core/PosixIo.h"

namespace tovi {
namespace {

constexpr uint64_t kFirstAfterIhdr = 8 + 12 + 13;
constexpr uint32_t kLongestChunk = 0x7FFFFFFFu;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The CRC-32 of PNG chunks (and of zlib), without the final inversion.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool IsType(const char* t, const char* name) { return std::memcmp(t, name, 4) == 0; }

// Chunk headers through one window of the file, so that a file of many
// small chunks costs one read per window, not one per chunk.
class HeaderReader {
public:
    HeaderReader(int fd, uint64_t size) : fd_(fd), size_(size), window_(64 * 1024) {}

    // The 8 bytes of the header at `at`; false at the end of the file or on an error.
    bool Read(uint64_t at, uint8_t out[8]) {
        if (at + 8 > size_) return false;
        if (at < start_ || at + 8 > start_ + filled_) {
            const int64_t got = ReadAt(fd_, window_.data(), window_.size(), at);
            if (got < 8) return false;
            start_ = at;
            filled_ = size_t(got);
        }
        std::memcpy(out, window_.data() + (at - start_), 8);
        return true;
    }

private:
    int fd_;
    uint64_t size_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
};

// The chunk at `at`, or why there is none.
std::string ChunkAt(HeaderReader& reader, uint64_t at, uint64_t fileSize, PngChunk& c) {
    uint8_t h[8];
    if (!reader.Read(at, h)) return "the file ends before its IEND chunk";
    c.offset = at;
    c.length = Be32(h);
    std::memcpy(c.type, h + 4, 4);
    for (int i = 0; i < 4; ++i)
        if (!std::isalpha(static_cast<unsigned char>(c.type[i]))) return "a chunk type is not four letters";
    if (c.length > kLongestChunk) return "a chunk is longer than the format allows";
    if (c.End() > fileSize) return std::string("the file ends inside its ") + c.type + " chunk";
    return {};
}

}  // namespace

PngLayout WalkPngChunks(int fd, uint64_t fileSize) {
    PngLayout layout;
    HeaderReader reader(fd, fileSize);
    PngChunk c;
    for (uint64_t at = kFirstAfterIhdr;; at = c.End()) {
        if (std::string why = ChunkAt(reader, at, fileSize, c); !why.empty()) {
            layout.damage = why;
            break;
        }
        if (IsType(c.type, "IDAT")) {
            if (layout.firstIdat == 0) layout.firstIdat = at;
            else if (layout.afterIdat != 0) {
                layout.damage = "its image data is split by other chunks";
                break;
            }
        } else if (layout.firstIdat != 0 && layout.afterIdat == 0) {
            layout.afterIdat = at;
        }
        if (IsType(c.type, "acTL") || IsType(c.type, "fcTL") || IsType(c.type, "fdAT")) layout.animated = true;
        if (IsType(c.type, "IEND")) {
            layout.iend = at;
            layout.complete = true;
            break;
        }
    }
    if (layout.firstIdat == 0 && layout.damage.empty()) layout.damage = "it has no image data";
    return layout;
}

bool KeepsPngChunk(const char type[4]) {
    // Meant for the colour space, the display or the file, not for the exact
    // sample values; the header and colour type they depend on stay as they were.
    static const char* const kUnderstood[] = {"PLTE", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB", "cICP", "mDCV",
                                              "cLLI", "bKGD", "hIST", "tRNS", "tIME", "sTER", "sCAL", "pCAL",
                                              "sPLT", "oFFs", "pHYs", "eXIf", "tEXt", "zTXt", "iTXt"};
    for (const char* name : kUnderstood)
        if (IsType(type, name)) return true;
    const bool ancillary = (type[0] & 0x20) != 0, safeToCopy = (type[3] & 0x20) != 0;
    const bool animation = IsType(type, "acTL") || IsType(type, "fcTL") || IsType(type, "fdAT");
    return ancillary && safeToCopy && !animation;
}

std::string CopyKeptPngChunks(int fd, uint64_t fileSize, uint64_t from, uint64_t to, OutputFile& out,
                              uint8_t* buffer, size_t bufferBytes) {
    HeaderReader reader(fd, fileSize);
    PngChunk c;
    for (uint64_t at = from; at < to; at = c.End()) {
        if (std::string why = ChunkAt(reader, at, fileSize, c); !why.empty()) return why;
        if (!KeepsPngChunk(c.type)) continue;
        // The CRC covers the type and the data; the chunk is read once to
        // check it and, when larger than the buffer, once more to copy it.
        const uint64_t total = 12 + uint64_t(c.length);
        uint32_t crc = 0xFFFFFFFFu;
        for (uint64_t done = 4; done < total - 4;) {
            const size_t n = size_t(std::min<uint64_t>(bufferBytes, total - 4 - done));
            if (ReadAt(fd, buffer, n, at + done) != int64_t(n)) return "the carrier could not be read again";
            crc = Crc32(crc, buffer, n);
            done += n;
        }
        uint8_t stored[4];
        if (ReadAt(fd, stored, 4, at + total - 4) != 4) return "the carrier could not be read again";
        if (Be32(stored) != (crc ^ 0xFFFFFFFFu)) continue;
        for (uint64_t done = 0; done < total;) {
            const size_t n = size_t(std::min<uint64_t>(bufferBytes, total - done));
            if (ReadAt(fd, buffer, n, at + done) != int64_t(n)) return "the carrier could not be read again";
            if (OutputOutcome o = out.Write(buffer, n); !o) return o.message;
            done += n;
        }
    }
    return {};
}

std::string PngWithoutText(int fd, uint64_t fileSize) {
    std::string kept;
    // Appends the file's bytes [from, to); false on a read error.
    const auto copy = [&](uint64_t from, uint64_t to) {
        const size_t had = kept.size();
        kept.resize(had + size_t(to - from));
        return ReadAt(fd, kept.data() + had, size_t(to - from), from) == int64_t(to - from);
    };
    uint64_t at = std::min<uint64_t>(8, fileSize);   // the signature
    if (!copy(0, at)) return {};
    uint8_t head[8];
    while (at + 12 <= fileSize && ReadAt(fd, head, sizeof head, at) == int64_t(sizeof head)) {
        const uint64_t end = at + 12 + Be32(head);
        if (end > fileSize) break;   // a cut chunk goes to the reader as it is
        const char* type = reinterpret_cast<const char*>(head + 4);
        if (!IsType(type, "tEXt") && !IsType(type, "zTXt") && !IsType(type, "iTXt") && !copy(at, end)) return {};
        at = end;
    }
    if (!copy(at, fileSize)) return {};
    return kept;
}

}  // namespace tovi
