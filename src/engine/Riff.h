#pragma once
// Small RIFF WAVE chunk walker. Finds the top-level RIFF chunk of form "WAVE"
// and lists its sub-chunks in file order, honouring the pad byte after every
// chunk of odd size. Sizes read from the file are never trusted: every chunk
// is checked against the real file length.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovi {

struct RiffChunkInfo {
    std::string id;          // four characters, e.g. "fmt " or "data"
    uint64_t offset = 0;     // file offset of the chunk's identifier
    uint64_t dataOffset = 0; // file offset of the chunk's contents (offset + 8)
    uint32_t size = 0;       // contents size as declared (pad byte not included)
};

// Walks the sub-chunks of the file's RIFF/WAVE form. On success fills
// `chunks` (in file order) and `fileSize` and returns true. Returns false with
// a readable `error` when the file cannot be read, holds no RIFF/WAVE form, or
// a sub-chunk header or contents run past the end of the file.
bool WalkWave(const std::string& path, std::vector<RiffChunkInfo>& chunks, uint64_t& fileSize,
              std::string& error);

// Same walk over bytes already in memory (the whole file).
bool WalkWaveBytes(const uint8_t* data, uint64_t size, std::vector<RiffChunkInfo>& chunks,
                   std::string& error);

// First chunk with the given identifier, if any.
std::optional<RiffChunkInfo> FindChunk(const std::vector<RiffChunkInfo>& chunks, const std::string& id);

}  // namespace tovi
