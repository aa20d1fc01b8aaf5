/*
 * Loops over POSIX calls that may move fewer bytes than asked or be interrupted by a signal, so
 * callers see a whole transfer or a failure. Failed transfers leave their reason in errno, which
 * the text and storage-full helpers at the end interpret. The range copy starts in the kernel and
 * falls back on the positioned read and the plain write for whatever remains.
 */
#include "core/PosixIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tovi {

int64_t ReadAt(int fd, void* dst, size_t n, uint64_t off) {
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // With a 100-byte file, asking for 64 bytes at offset 80 gets 20, then 0 here, and returns
        // 20.
        if (r == 0) break;
        done += size_t(r);
    }
    return int64_t(done);
}

bool WriteAll(int fd, const void* src, size_t n) {
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A zero return sets no errno, so without this the caller would report a stale one.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool WriteAllAt(int fd, const void* src, size_t n, uint64_t off) {
    auto* p = static_cast<const uint8_t*>(src);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, off_t(off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        off += uint64_t(w);
    }
    return true;
}

bool CopyRange(int in, uint64_t off, uint64_t n, int out) {
    // The kernel advances this and the position of `out` together, so the fallback below resumes
    // exactly where the kernel stopped.
    loff_t pos = loff_t(off);
    while (n > 0) {
        const ssize_t c = ::copy_file_range(in, &pos, out, nullptr, size_t(std::min<uint64_t>(n, 1u << 30)), 0);
        if (c < 0 && errno == EINTR) continue;
        // Across file systems, or where the kernel cannot: copy through memory.
        if (c < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (c < 0) return false;
        if (c == 0) {
            errno = ESTALE;
            return false;
        }
        n -= uint64_t(c);
    }
    if (n == 0) return true;
    // At most 1 MiB: a remainder of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB.
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(n, 1u << 20)));
    while (n > 0) {
        const size_t want = size_t(std::min<uint64_t>(n, buf.size()));
        const int64_t got = ReadAt(in, buf.data(), want, uint64_t(pos));
        if (got < 0) return false;
        if (got == 0) {
            errno = ESTALE;
            return false;
        }
        if (!WriteAll(out, buf.data(), size_t(got))) return false;
        pos += got;
        n -= uint64_t(got);
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t n) {
    // Without O_CREAT a missing file fails here instead of being made.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, data, n);
    // Closing comes first in the expression so that the descriptor is released even after a failed
    // write.
    return ::close(fd) == 0 && ok;
}

int64_t FileLength(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool SaysStorageFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EMLINK || error == EFBIG;
}

bool NoRoomLeftIn(const std::string& folder) {
    struct statvfs fs {};
    // Some file systems report zero for both file counts because they have no fixed limit; that
    // must not read as full.
    return ::statvfs(folder.c_str(), &fs) == 0 && (fs.f_bavail == 0 || (fs.f_files > 0 && fs.f_favail == 0));
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace tovi
