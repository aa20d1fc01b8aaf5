#include "core/Riff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/PosixIo.h"

namespace tovi {
namespace {

bool Printable(const uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// Size fields that writers leave in a "data" chunk when they cannot go back
// to fill in the real size (pipes, recordings still running).
bool StreamedSize(uint32_t size) { return size == 0 || size == 0xFFFFFFFFu || size == 0x7FFFF000u; }

// The walk asks for 8 or 12 bytes at a time; reading the file a block at a
// time keeps a sound with many small chunks from costing one system call each.
class BlockReader {
public:
    BlockReader(int fd, uint64_t fileSize) : fd_(fd), fileSize_(fileSize) {}
    bool Read(uint64_t off, uint8_t* out, size_t n) {
        if (off < start_ || off - start_ > len_ || n > len_ - (off - start_)) {
            if (!Fill(off)) return false;
            if (n > len_) return false;
        }
        std::memcpy(out, buf_.data() + (off - start_), n);
        return true;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    bool Fill(uint64_t off) {
        start_ = off;
        len_ = 0;
        if (off >= fileSize_) return true;
        const size_t want = size_t(std::min<uint64_t>(kBlock, fileSize_ - off));
        buf_.resize(kBlock);
        const int64_t got = ReadAt(fd_, buf_.data(), want, off);
        if (got < 0) return false;
        len_ = size_t(got);
        return true;
    }
    int fd_;
    uint64_t fileSize_;
    std::vector<uint8_t> buf_;
    uint64_t start_ = 0;
    size_t len_ = 0;
};

}  // namespace

std::string ChunkIdText(const uint8_t id[4]) {
    if (Printable(id)) return std::string(reinterpret_cast<const char*>(id), 4);
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%02X%02X%02X%02X", id[0], id[1], id[2], id[3]);
    return hex;
}

WaveWalk WalkWave(uint64_t fileSize, const RiffReader& read, DataSearch search, WaveChunks& out,
                  std::string& error) {
    out = WaveChunks{};
    out.fileSize = fileSize;
    const char* const kNotWave = "The file is not a RIFF WAVE sound";
    const char* const kUnreadable = "The sound file could not be read";

    // Top level: look for RIFF with form type WAVE, skipping other chunks.
    uint64_t pos = 0, limit = 0;
    while (true) {
        uint8_t h[12];
        if (pos + 12 > fileSize) {
            error = kNotWave;
            return WaveWalk::NotWave;
        }
        if (!read(pos, h, 12)) {
            error = kUnreadable;
            return WaveWalk::ReadError;
        }
        // A chunk identifier is four printable characters; anything else (a
        // file of zeros, a picture, text) is no RIFF file, and stepping over
        // its "chunks" eight bytes at a time would only waste time.
        if (!Printable(h)) {
            error = kNotWave;
            return WaveWalk::NotWave;
        }
        const uint32_t size = Le32(h + 4);
        if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
            // Streaming writers leave the form size 0 or too large; walk no
            // further than the file then.
            const uint64_t formEnd = pos + 8 + uint64_t(size);
            limit = (size < 4 || formEnd > fileSize) ? fileSize : formEnd;
            break;
        }
        const uint64_t next = pos + 8 + uint64_t(size) + (size & 1u);
        if (next > fileSize) {
            error = kNotWave;
            return WaveWalk::NotWave;
        }
        pos = next;
    }

    // Sub-chunks, up to the "data" chunk and no further.
    uint64_t p = pos + 12;
    while (p + 8 <= limit) {
        uint8_t c[8];
        if (!read(p, c, 8)) {
            error = kUnreadable;
            return WaveWalk::ReadError;
        }
        const uint32_t size = Le32(c + 4);
        const uint64_t body = p + 8;
        if (std::memcmp(c, "data", 4) == 0 && (search == DataSearch::First || out.hasFmt)) {
            const uint64_t rest = fileSize - body;
            out.dataOffset = body;
            out.dataDeclared = size;
            out.dataSize = (StreamedSize(size) || size > rest) ? rest : size;
            return WaveWalk::Ok;
        }
        if (body + size > fileSize) {
            error = "The sound file is damaged: chunk \"" + ChunkIdText(c) + "\" runs past the end of the file";
            return WaveWalk::Damaged;
        }
        if (!out.hasFmt && std::memcmp(c, "fmt ", 4) == 0) {
            out.hasFmt = true;
            out.fmtOffset = body;
            out.fmtSize = size;
        }
        p = body + size + (size & 1u);
    }
    if (search == DataSearch::FmtThenData && !out.hasFmt) {
        error = "The sound has no \"fmt \" chunk";
        return WaveWalk::NoFormat;
    }
    error = "The sound has no \"data\" chunk";
    return WaveWalk::NoData;
}

WaveWalk WalkWaveFd(int fd, uint64_t fileSize, DataSearch search, WaveChunks& out, std::string& error) {
    BlockReader reader(fd, fileSize);
    return WalkWave(
        fileSize, [&](uint64_t off, uint8_t* dst, size_t n) { return reader.Read(off, dst, n); }, search, out,
        error);
}

WaveWalk WalkWaveFile(const std::string& path, DataSearch search, WaveChunks& out, std::string& error) {
    out = WaveChunks{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = ErrnoText("Cannot open the sound file");
        return WaveWalk::CannotOpen;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "The sound file is not a regular file";
        return WaveWalk::CannotOpen;
    }
    WaveWalk result = WalkWaveFd(fd, uint64_t(st.st_size), search, out, error);
    ::close(fd);
    return result;
}

WaveWalk WalkWaveBytes(const uint8_t* data, uint64_t size, DataSearch search, WaveChunks& out,
                       std::string& error) {
    return WalkWave(
        size,
        [&](uint64_t off, uint8_t* dst, size_t n) {
            if (off > size || n > size - off) return false;
            std::memcpy(dst, data + off, n);
            return true;
        },
        search, out, error);
}

}  // namespace tovi
