#pragma once
// Whole reads and writes over POSIX descriptors, and the little-endian
// fields that carriers and the hidden block are made of.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovi {

// Reads up to n bytes at offset `off`, going on after short reads and
// interruptions. Returns the count read, short only at the end of the file,
// or -1 on an error (errno tells which).
int64_t ReadAt(int fd, void* dst, size_t n, uint64_t off);

// Writes all n bytes at the current position. False on an error; a write
// that makes no progress counts as a full disk (ENOSPC).
bool WriteAll(int fd, const void* src, size_t n);
// The same at an offset, leaving the position alone.
bool WriteAllAt(int fd, const void* src, size_t n, uint64_t off);

// Copies n bytes of `in` from offset `off` to the current position of `out`,
// inside the kernel where the file systems allow it. A source that ends
// early fails with ESTALE.
bool CopyRange(int in, uint64_t off, uint64_t n, int out);

// Replaces the content of an existing file. False on any error.
bool WriteWholeFile(const std::string& path, const void* data, size_t n);

// Length of the file `path` names, or -1.
int64_t FileLength(const std::string& path);

// Whether an errno value says that no more can be written where it was met:
// the disk, the quota or the folder is full, or the file may grow no more.
bool SaysStorageFull(int error);
// Whether the file system that holds `folder` has no free block or no free
// file entry left for this process.
bool NoRoomLeftIn(const std::string& folder);

// `what` followed by ": " and the text of the current errno.
std::string ErrnoText(const std::string& what);

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace tovi
