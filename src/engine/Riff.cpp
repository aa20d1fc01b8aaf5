/*
 * Lists the chunks inside a sound file's WAVE form, reading chunk headers but not chunk contents.
 * One walk does the parsing and fetches bytes through a callback with an opaque context, so a file
 * descriptor and a memory buffer meet the same bounds checks. The path version takes the length
 * from the opened descriptor, and that length bounds the walk.
 */
#include "engine/Riff.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {
namespace {

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before its shift, so a high top byte never shifts into the sign bit of
    // an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads exactly n bytes at offset; false on a short read.
using ReadAt = bool (*)(void* ctx, uint64_t off, uint8_t* out, size_t n);

bool Walk(void* ctx, ReadAt readAt, uint64_t fileSize, std::vector<RiffChunkInfo>& chunks,
          std::string& error) {
    chunks.clear();
    // Top level: look for RIFF with form type WAVE, skipping other chunks.
    uint64_t pos = 0;
    while (true) {
        uint8_t h[12];
        if (pos + 12 > fileSize || !readAt(ctx, pos, h, 12)) {
            error = "The file is not a RIFF WAVE sound";
            return false;
        }
        uint32_t size = Le32(h + 4);
        if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
            // Some writers leave the form size 0 or too large; walk no further
            // than the file in that case.
            uint64_t formEnd = pos + 8 + uint64_t(size);
            // The declared size counts the four bytes of the form type, so less than 4 cannot be
            // real. At pos 0, size 36 gives formEnd 44; in a 40-byte file the limit becomes 40.
            uint64_t limit = (size < 4 || formEnd > fileSize) ? fileSize : formEnd;
            uint64_t p = pos + 12;
            while (p + 8 <= limit) {
                uint8_t c[8];
                if (!readAt(ctx, p, c, 8)) {
                    error = "The sound file could not be read";
                    return false;
                }
                RiffChunkInfo info;
                info.id.assign(reinterpret_cast<const char*>(c), 4);
                info.offset = p;
                info.dataOffset = p + 8;
                info.size = Le32(c + 4);
                // The sum is 64-bit, so a 32-bit size cannot wrap it. Chunks listed before a
                // failure stay in the list.
                if (info.dataOffset + info.size > fileSize) {
                    error = "The sound file is damaged: chunk \"" + info.id + "\" runs past the end of the file";
                    return false;
                }
                chunks.push_back(info);
                // Contents of 5 bytes at 20 put the next header at 26. A last chunk lacking its
                // pad byte just ends the loop.
                p = info.dataOffset + info.size + (info.size & 1u);
            }
            return true;
        }
        // Not our form: step over this top-level chunk.
        uint64_t next = pos + 8 + uint64_t(size) + (size & 1u);
        if (next <= pos || next > fileSize) {
            error = "The file is not a RIFF WAVE sound";
            return false;
        }
        pos = next;
    }
}

struct FdCtx { int fd; };

bool FdRead(void* ctx, uint64_t off, uint8_t* out, size_t n) {
    int fd = static_cast<FdCtx*>(ctx)->fd;
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, out + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        // Zero means the file ended early, for instance because it shrank after its length was
        // taken.
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

struct MemCtx { const uint8_t* data; uint64_t size; };

bool MemRead(void* ctx, uint64_t off, uint8_t* out, size_t n) {
    auto* m = static_cast<MemCtx*>(ctx);
    // Subtracting after the first test avoids a wrapping off + n: with size 10, off 8 leaves 2, so
    // n of 4 is refused.
    if (off > m->size || n > m->size - off) return false;
    std::memcpy(out, m->data + off, n);
    return true;
}

}  // namespace

bool WalkWave(const std::string& path, std::vector<RiffChunkInfo>& chunks, uint64_t& fileSize,
              std::string& error) {
    chunks.clear();
    fileSize = 0;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the regular-file check
    // could refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("Cannot open the sound file: ") + std::strerror(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "The sound file is not a regular file";
        return false;
    }
    fileSize = uint64_t(st.st_size);
    FdCtx ctx{fd};
    bool ok = Walk(&ctx, FdRead, fileSize, chunks, error);
    ::close(fd);
    return ok;
}

bool WalkWaveBytes(const uint8_t* data, uint64_t size, std::vector<RiffChunkInfo>& chunks,
                   std::string& error) {
    MemCtx ctx{data, size};
    return Walk(&ctx, MemRead, size, chunks, error);
}

// The match is on all four characters, so "fmt" without its trailing space finds nothing.
std::optional<RiffChunkInfo> FindChunk(const std::vector<RiffChunkInfo>& chunks, const std::string& id) {
    for (const auto& c : chunks)
        if (c.id == id) return c;
    return std::nullopt;
}

}  // namespace tovi
