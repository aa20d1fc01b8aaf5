#pragma once
// The chunks of a PNG file as they lie in it, walked without libpng: where
// the pixels are, which chunks a rewritten picture keeps, and their copy as
// raw bytes. Nothing is inflated and no chunk is held in memory.
#include <cstdint>
#include <string>

namespace tovi {

class OutputFile;

struct PngChunk {
    uint64_t offset = 0;   // of its length field
    uint32_t length = 0;   // of its data
    char type[5] = {};
    uint64_t End() const { return offset + 12 + length; }
};

// What a walk from the chunk after IHDR to IEND found.
struct PngLayout {
    uint64_t firstIdat = 0;   // offset of the first IDAT chunk (0: none)
    uint64_t afterIdat = 0;   // offset of the first chunk after the IDAT run
    uint64_t iend = 0;        // offset of IEND
    bool animated = false;    // acTL, fcTL or fdAT: an APNG
    bool complete = false;    // IEND reached
    std::string damage;       // why the walk stopped early, when it did
};

PngLayout WalkPngChunks(int fd, uint64_t fileSize);

// Whether a picture whose pixels were rewritten, with its header and colour
// type unchanged, keeps this chunk: every safe-to-copy ancillary chunk, the
// registered ones whose meaning does not hang on the pixels' low bits, and
// a suggested palette. Never the pixels, the end or an animation.
bool KeepsPngChunk(const char type[4]);

// Copies the kept chunks whose offsets lie in [from, to) from `fd` to `out`,
// each only when its CRC holds (a reader drops it otherwise). Empty on
// success, else why not. `buffer` of `bufferBytes` (at least 64 bytes) is the
// only memory used.
std::string CopyKeptPngChunks(int fd, uint64_t fileSize, uint64_t from, uint64_t to, OutputFile& out,
                              uint8_t* buffer, size_t bufferBytes);

// The PNG file's bytes without its text chunks (tEXt, zTXt, iTXt), for a
// reader that would inflate and keep every one of them (a picture preview):
// a small file may inflate to gigabytes of text. Every other byte is kept as
// it lies, damage included. Empty when the file cannot be read.
std::string PngWithoutText(int fd, uint64_t fileSize);

}  // namespace tovi
