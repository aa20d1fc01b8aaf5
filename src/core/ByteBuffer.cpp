/*
 * Holds a block in heap memory when small or in an anonymous mapping when large, with p_ pointing
 * into whichever one is live, and fills such a block from a regular file.
 */
#include "core/ByteBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "core/PosixIo.h"

namespace tovi {

bool ByteBuffer::Allocate(size_t size) {
    Clear();
    if (size < kBig) {
        // A size of zero still gets one byte, so data() is not null after success.
        small_.reset(new (std::nothrow) uint8_t[size ? size : 1]);
        if (!small_) return false;
        p_ = small_.get();
    } else {
        const size_t rounded = (size + kHuge - 1) & ~(kHuge - 1);
        mapLen_ = rounded + kHuge;
        void* m = ::mmap(nullptr, mapLen_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            mapLen_ = 0;
            return false;
        }
        map_ = m;
        // The extra 2 MiB leaves room to move p_ up to a huge page boundary; map_ keeps the
        // unaligned start that munmap needs.
        p_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + kHuge - 1) & ~uintptr_t(kHuge - 1));
        ::madvise(p_, rounded, MADV_HUGEPAGE);
    }
    n_ = size;
    return true;
}

void ByteBuffer::Clear() {
    small_.reset();
    if (map_) ::munmap(map_, mapLen_);
    map_ = nullptr;
    mapLen_ = 0;
    p_ = nullptr;
    n_ = 0;
}

bool ReadWholeFile(const std::string& path, ByteBuffer& out) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which S_ISREG then refuses.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) ok = out.Allocate(size_t(st.st_size));
    if (ok) {
        ok = ReadAt(fd, out.data(), out.size(), 0) == int64_t(out.size());
        // A file that grew meanwhile: notice it rather than cut it silently.
        uint8_t extra;
        if (ok && ReadAt(fd, &extra, 1, out.size()) != 0) ok = false;
    }
    ::close(fd);
    return ok;
}

}  // namespace tovi
