#pragma once
// Small RIFF WAVE chunk walker. Finds the top-level RIFF chunk of form "WAVE"
// and walks its sub-chunks only as far as the "data" chunk, honouring the pad
// byte after every chunk of odd size. Nothing after "data" is read: the
// hidden block may have been spread over the chunks that follow it, and a
// streamed recording may have no end to its "data" chunk at all.
#include <cstdint>
#include <functional>
#include <string>

namespace tovi {

// What the readers of a sound need to know about it.
struct WaveChunks {
    uint64_t fileSize = 0;
    bool hasFmt = false;          // a "fmt " chunk came before "data"
    uint64_t fmtOffset = 0;       // file offset of the "fmt " chunk's contents
    uint32_t fmtSize = 0;         // its size field
    uint64_t dataOffset = 0;      // file offset of the "data" chunk's contents
    uint32_t dataDeclared = 0;    // the "data" size field as written
    uint64_t dataSize = 0;        // bytes of sound: the size field, or up to the
                                  // end of the file for a streamed or cut size
};

enum class WaveWalk {
    Ok,
    CannotOpen,   // the path cannot be opened or is not a regular file
    NotWave,      // no RIFF chunk of form "WAVE"
    NoFormat,     // (FmtThenData only) no "fmt " chunk
    NoData,       // no "data" chunk where one was looked for
    Damaged,      // a chunk before "data" runs past the end of the file
    ReadError,    // the file could not be read
};

enum class DataSearch {
    First,        // the first "data" chunk of the form
    FmtThenData,  // the first "fmt " chunk, then the next "data" chunk after it
};

// Reads exactly n bytes at offset; false on a short read or an error.
using RiffReader = std::function<bool(uint64_t offset, uint8_t* out, size_t n)>;

// The walk itself, over any source of fileSize bytes. On failure `error`
// holds a readable reason.
WaveWalk WalkWave(uint64_t fileSize, const RiffReader& read, DataSearch search, WaveChunks& out,
                  std::string& error);

// The same walk over an open file of the given length, over a named file, and
// over bytes already in memory (the whole file).
WaveWalk WalkWaveFd(int fd, uint64_t fileSize, DataSearch search, WaveChunks& out, std::string& error);
WaveWalk WalkWaveFile(const std::string& path, DataSearch search, WaveChunks& out, std::string& error);
WaveWalk WalkWaveBytes(const uint8_t* data, uint64_t size, DataSearch search, WaveChunks& out,
                       std::string& error);

// A chunk identifier fit for a message: the four characters when they are
// printable ASCII, otherwise the four bytes in hex ("0x00FF1A2B").
std::string ChunkIdText(const uint8_t id[4]);

}  // namespace tovi
