/*
 * Looks up file state, lifts and restores read-only permissions, and does the positioned reads and
 * the writes of a cipher run. A caller takes a FileInfo first and builds an AttributeGuard from
 * it, so the guard remembers the permissions of that moment. Reader and Destination each choose at
 * Open between the private temporary folder and an ordinary path. A Destination has to reach
 * Commit, or its destructor empties the private copy.
 */
#include "cipher/FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/Module.h"
#include "core/PosixIo.h"

namespace tovi::fileops {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

}  // namespace

FileInfo Stat(const std::string& path) {
    FileInfo info;
    struct stat st {};
    // Failure of any kind, a missing search permission included, gives the default FileInfo and so
    // reads as "does not exist".
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    // Drops the file type and keeps permissions with the setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    info.mode = st.st_mode & 07777;
    return info;
}

// ---------------------------------------------------------------- attributes

AttributeGuard::AttributeGuard(std::string path, const FileInfo& info)
    : path_(std::move(path)), mode_(info.mode), readOnly_(info.isRegular && (info.mode & kWriteBits) == 0) {}

AttributeGuard::~AttributeGuard() { Restore(); }

// A mode of 0444 becomes 0644. cleared_ is set only when chmod succeeded, so Restore undoes
// nothing that was not done.
void AttributeGuard::ClearReadOnly() {
    if (readOnly_ && !cleared_ && ::chmod(path_.c_str(), mode_ | S_IWUSR) == 0) cleared_ = true;
}

void AttributeGuard::Restore() {
    if (cleared_) {
        (void)::chmod(path_.c_str(), mode_);
        // Makes the destructor's call do nothing after an explicit Restore.
        cleared_ = false;
    }
}

void AttributeGuard::ApplyTo(const std::string& target) const {
    if (!readOnly_) return;
    struct stat st {};
    // Starts from the target's own mode, not the source's: 0664 becomes 0444.
    if (::stat(target.c_str(), &st) == 0) (void)::chmod(target.c_str(), st.st_mode & 07777 & ~kWriteBits);
}

// ---------------------------------------------------------------- reader

Reader::~Reader() { Close(); }

bool Reader::Open(const std::string& path, bool forWriting) {
    Close();
    pos_ = 0;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; once fstat has shown a
    // regular file, the flag is taken off again.
    const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    fd_ = IsTempPath(path) ? OpenTempFile(path, flags) : ::open(path.c_str(), flags);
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

bool Reader::Seek(int64_t pos) {
    if (fd_ < 0 || pos < 0) return false;
    pos_ = pos;
    return true;
}

bool Reader::Read(void* buf, size_t n) {
    // pos_ moves only after a full read, so a failed one leaves the position where it was.
    if (ReadAt(fd_, buf, n, uint64_t(pos_)) != static_cast<int64_t>(n)) return false;
    pos_ += static_cast<int64_t>(n);
    return true;
}

bool Reader::SameFileAs(const std::string& other) const {
    struct stat a {}, b {};
    if (::fstat(fd_, &a) != 0 || ::stat(other.c_str(), &b) != 0) return false;
    // Device and inode together identify a file, so a hard link or a symbolic link to it matches
    // too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void Reader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---------------------------------------------------------------- destination

Destination::~Destination() {
    if (tempFd_ >= 0) {
        (void)::ftruncate(tempFd_, 0);
        ::close(tempFd_);
    }
}

OutputOutcome Destination::Failed(const std::string& what) {
    OutputOutcome o;
    o.ok = false;
    // Taken before the message is built, which could change errno. Checks that fail without a
    // system call set errno themselves first.
    o.error = errno;
    o.message = what + " '" + path_ + "': " + std::strerror(o.error);
    return o;
}

OutputOutcome Destination::Open(const std::string& path, bool replace, int64_t keepPrefix) {
    path_ = path;
    temp_ = IsTempPath(path);
    if (!temp_) return out_.Open(path, {.replace = replace, .keepPrefix = keepPrefix});
    // The private copy is truncated on opening, so there is no prefix to keep.
    if (keepPrefix != 0) {
        errno = EINVAL;
        return Failed("Cannot open");
    }
    tempFd_ = OpenTempFile(path, O_WRONLY | O_TRUNC);
    if (tempFd_ < 0) return Failed("Cannot open");
    struct stat st {};
    if (::fstat(tempFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return Failed("Cannot open");
    }
    return {};
}

OutputOutcome Destination::Write(const void* data, size_t n) {
    if (!temp_) return out_.Write(data, n);
    if (tempFd_ < 0 || !WriteAll(tempFd_, data, n)) return Failed("Cannot write");
    return {};
}

OutputOutcome Destination::Commit() {
    if (!temp_) return out_.Commit();
    if (tempFd_ < 0) return Failed("Cannot write");
    const int fd = tempFd_;
    // Given up before the close, so that the destructor neither empties the committed file nor
    // closes the descriptor twice.
    tempFd_ = -1;
    if (::close(fd) != 0) return Failed("Cannot write");
    return {};
}

std::string Destination::Target() const { return temp_ ? std::string() : out_.Target(); }

}  // namespace tovi::fileops
