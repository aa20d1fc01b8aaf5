#include "cipher/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace tovi::fileops {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

bool ReadFull(int fd, void* buf, size_t n) {
    auto* p = static_cast<char*>(buf);
    while (n) {
        ssize_t k = ::read(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

bool WriteFull(int fd, const void* buf, size_t n) {
    auto* p = static_cast<const char*>(buf);
    while (n) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

std::string DirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileInfo Stat(const std::string& path) {
    FileInfo info;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.mode = st.st_mode & 07777;
    return info;
}

// ---------------------------------------------------------------- attributes

AttributeGuard::AttributeGuard(std::string path, const FileInfo& info)
    : path_(std::move(path)), mode_(info.mode), readOnly_(info.isRegular && (info.mode & kWriteBits) == 0) {}

AttributeGuard::~AttributeGuard() { Restore(); }

void AttributeGuard::ClearReadOnly() {
    if (readOnly_ && !cleared_ && ::chmod(path_.c_str(), mode_ | S_IWUSR) == 0) cleared_ = true;
}

void AttributeGuard::Restore() {
    if (cleared_) {
        (void)::chmod(path_.c_str(), mode_);
        cleared_ = false;
    }
}

void AttributeGuard::ApplyTo(const std::string& target) const {
    if (!readOnly_) return;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) (void)::chmod(target.c_str(), st.st_mode & 07777 & ~kWriteBits);
}

// ---------------------------------------------------------------- reader

Reader::~Reader() { Close(); }

bool Reader::Open(const std::string& path, bool forWriting) {
    Close();
    fd_ = ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return false;
    }
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
    (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

int64_t Reader::Size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool Reader::Seek(int64_t pos) { return ::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) == pos; }

bool Reader::Read(void* buf, size_t n) { return ReadFull(fd_, buf, n); }

bool Reader::SameFileAs(const std::string& other) const {
    struct stat a {}, b {};
    if (::fstat(fd_, &a) != 0 || ::stat(other.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void Reader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------- atomic writer

AtomicWriter::~AtomicWriter() { Abort(); }

bool AtomicWriter::Open(const std::string& dest, int64_t offset) {
    Abort();
    if (dest.empty() || offset < 0) return false;
    target_ = dest;
    // Write through a symbolic link to the file it names, as an open would.
    struct stat lst {};
    if (::lstat(dest.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(dest.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }

    int old = -1;
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
        // A read-only file refuses writing whoever asks; otherwise the
        // destination must be writable by us, as opening it for writing demands.
        if (!S_ISREG(st.st_mode) || (st.st_mode & kWriteBits) == 0) return false;
        const int w = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (w < 0) return false;
        ::close(w);
        if (offset > 0 && (old = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0) return false;
    }

    const std::string dir = DirName(target_), base = BaseName(target_);
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        std::string name = dir + "/." + base + "." + suffix + ".tmp";
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) temp_ = std::move(name);
        else if (errno != EEXIST) break;
    }
    if (fd_ < 0) {
        if (old >= 0) ::close(old);
        return false;
    }
    if (exists) (void)::fchmod(fd_, st.st_mode & 07777);

    bool ok = true;
    if (old >= 0) {
        // Keep what lies before the offset.
        int64_t left = std::min<int64_t>(offset, st.st_size);
        std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
        while (ok && left > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
            ok = ReadFull(old, buf.data(), n) && WriteFull(fd_, buf.data(), n);
            left -= static_cast<int64_t>(n);
        }
        ::close(old);
    }
    if (ok && offset > 0) ok = ::ftruncate(fd_, static_cast<off_t>(offset)) == 0 && ::lseek(fd_, offset, SEEK_SET) == offset;
    if (!ok) Abort();
    return ok;
}

bool AtomicWriter::Write(const void* buf, size_t n) { return fd_ >= 0 && WriteFull(fd_, buf, n); }

bool AtomicWriter::Commit() {
    if (fd_ < 0) return false;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    return true;
}

void AtomicWriter::Abort() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

}  // namespace tovi::fileops
