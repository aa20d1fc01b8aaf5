#include "core/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/PosixIo.h"

namespace tovi {
namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr int kMaxLinks = 40;  // as the kernel allows when it follows links itself

// ---------------------------------------------------------------- pending temporary files
// A fixed table so that a signal handler can walk it without allocating or
// locking: a slot is claimed (1) while its name is copied in and becomes
// pending (2) only once the file exists. A file is known by its folder's
// descriptor and its own name, so no later change to the path's folders can
// make the clean-up unlink anything else.

constexpr int kSlots = 16;
struct Slot {
    std::atomic<int> state{0};
    int dirFd = -1;
    char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free);
Slot g_slots[kSlots];

int ClaimSlot(int dirFd, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            g_slots[i].dirFd = dirFd;
            std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
            return i;
        }
    }
    return -1;  // more outputs at once than slots: those few go unguarded
}

void MarkPending(int slot) {
    if (slot >= 0) g_slots[slot].state.store(2);
}

void ReleaseSlot(int slot) {
    if (slot >= 0) g_slots[slot].state.store(0);
}

// Signals held off between creating a temporary file and recording it, so a
// handler never misses a file that exists.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        held_ = ::pthread_sigmask(SIG_BLOCK, &all, &old_) == 0;
    }
    ~SignalsHeld() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_;
    bool held_;
};

// ---------------------------------------------------------------- helpers

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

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

// Read without changing it: umask() would have to set it to read it, which
// races with files other threads create.
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(f);
        if (found) return mode_t(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

OutputOutcome Failure(int error, std::string message) { return {false, error, std::move(message)}; }

// The refusals that concern an existing target, `name` in the folder `dirFd`.
OutputOutcome CheckExisting(const std::string& destination, int dirFd, const std::string& name,
                            const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return Failure(EISDIR, Quoted(destination) + " is a folder");
    if (!S_ISREG(st.st_mode)) return Failure(EINVAL, Quoted(destination) + " is not a regular file");
    // Checked on the bits themselves: for root access() would always say yes.
    if ((st.st_mode & kWriteBits) == 0) return Failure(EACCES, Quoted(destination) + " is read-only");
    if (::faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) != 0)
        return Failure(errno, "cannot write " + Quoted(destination) + ": " + std::strerror(errno));
    return {};
}

// Whether the kernel's guard for shared folders (fs.protected_symlinks)
// would refuse to follow the link `lst` in the folder `dir`: in a sticky
// folder that anyone may write to, a link is followed only when it belongs
// to us or to the folder's owner. We follow links ourselves, so the kernel
// never gets to ask; the guard applies whatever the system's setting, and to
// every link on the way, a folder's as well as the file's, as such a link is
// the way another user redirects a write of ours.
bool PlantedInSharedFolder(const struct stat& dir, const struct stat& lst) {
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return (dir.st_mode & kShared) == kShared && lst.st_uid != ::geteuid() && lst.st_uid != dir.st_uid;
}

// A descriptor closed at the end of its scope unless released.
class HeldFd {
public:
    explicit HeldFd(int fd = -1) : fd_(fd) {}
    ~HeldFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldFd(const HeldFd&) = delete;
    HeldFd& operator=(const HeldFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The parts of a path between its slashes, empty ones left out.
std::deque<std::string> Parts(const std::string& path) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Where a destination leads: the folder held open and the name in it.
struct Resolved {
    int dirFd = -1;       // the caller closes it
    std::string dirPath;  // that folder as a path ("" for the working folder)
    std::string name;
    std::string target;   // dirPath and name joined
    bool exists = false;
    struct stat st {};    // the existing file's
};

// Applies the rule. The path is walked a part at a time from a folder held
// open, each folder opened without following a link and each link followed
// by hand, so that no part can be swapped for a link between being checked
// and being used; the file is then made through the last folder's
// descriptor, never by path again.
OutputOutcome Resolve(const std::string& destination, bool replace, Resolved& r) {
    r = Resolved{};
    if (destination.empty()) return Failure(ENOENT, "no file name was given");
    std::deque<std::string> todo = Parts(destination);
    // "dir/", "dir/." and "/" name folders, never a file to write.
    bool namesFolder = destination.back() == '/' || todo.empty() || todo.back() == "." || todo.back() == "..";
    const bool absolute = destination[0] == '/';
    HeldFd dir(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return Failure(errno, "cannot write " + Quoted(destination) + ": " + std::strerror(errno));
    std::string dirPath = absolute ? "/" : "";
    auto cannot = [&](int e) { return Failure(e, "cannot write " + Quoted(destination) + ": " + std::strerror(e)); };
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = todo.front();
        todo.pop_front();
        const bool last = todo.empty() && !namesFolder;
        if (part == ".") continue;
        const std::string here = Join(dirPath, part);
        struct stat lst {};
        if (::fstatat(dir.get(), part.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) {
            const int e = errno;
            if (e == ENOENT && last) {  // a new file, or the one a dangling link names
                r.dirPath = dirPath;
                r.name = part;
                r.target = here;
                r.dirFd = dir.release();
                return {};
            }
            if (e == ENOENT)
                return Failure(e, "cannot create a file in " + Quoted(here) + ": " + std::strerror(e));
            return cannot(e);
        }
        if (S_ISLNK(lst.st_mode)) {
            if (last && !replace) return Failure(EEXIST, Quoted(destination) + " exists");
            if (++hops > kMaxLinks)
                return Failure(ELOOP, "cannot follow the link " + Quoted(destination) + ": " + std::strerror(ELOOP));
            struct stat folder {};
            if (::fstat(dir.get(), &folder) != 0) return cannot(errno);
            if (PlantedInSharedFolder(folder, lst))
                return Failure(EACCES, "cannot follow the link " + Quoted(destination) + ": " + Quoted(here) +
                                           " was left by another user in a folder that anyone may write to");
            std::vector<char> buf(size_t(lst.st_size > 0 ? lst.st_size : PATH_MAX) + 1);
            const ssize_t n = ::readlinkat(dir.get(), part.c_str(), buf.data(), buf.size());
            if (n <= 0 || size_t(n) >= buf.size())
                return Failure(n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG,
                               "cannot follow the link " + Quoted(destination));
            const std::string link(buf.data(), size_t(n));
            std::deque<std::string> more = Parts(link);
            if (last && (link.back() == '/' || more.empty() || more.back() == "." || more.back() == ".."))
                namesFolder = true;
            todo.insert(todo.begin(), more.begin(), more.end());
            if (link[0] == '/') {
                dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                if (dir.get() < 0) return cannot(errno);
                dirPath = "/";
            }
            continue;
        }
        if (last) {
            if (!replace) return Failure(EEXIST, Quoted(destination) + " exists");
            if (OutputOutcome c = CheckExisting(destination, dir.get(), part, lst); !c) return c;
            r.dirPath = dirPath;
            r.name = part;
            r.target = here;
            r.exists = true;
            r.st = lst;
            r.dirFd = dir.release();
            return {};
        }
        if (!S_ISDIR(lst.st_mode))
            return Failure(ENOTDIR, "cannot write " + Quoted(destination) + ": " + Quoted(here) + " is not a folder");
        const int next = ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {};
        if (next < 0 || ::fstat(next, &opened) != 0 || !S_ISDIR(opened.st_mode)) {
            // Swapped for something else since it was looked at: look again.
            const int e = next < 0 ? errno : ENOTDIR;
            if (next >= 0) ::close(next);
            if (e != ENOTDIR && e != ELOOP && e != ENOENT) return cannot(e);
            if (++hops > kMaxLinks) return cannot(ELOOP);
            todo.push_front(part);
            continue;
        }
        dir.reset(next);
        dirPath = here;
    }
    return Failure(EISDIR, Quoted(destination) + " is a folder");
}

}  // namespace

void RemovePendingOutputs() noexcept {
    for (Slot& s : g_slots)
        if (s.state.load() == 2) ::unlinkat(s.dirFd, s.name, 0);
}

OutputOutcome OutputFile::Check(const std::string& destination, bool replace, std::string* target) {
    Resolved where;
    OutputOutcome r = Resolve(destination, replace, where);
    if (where.dirFd >= 0) ::close(where.dirFd);
    if (r && target) *target = where.target;
    return r;
}

namespace {

std::string NotAFolder(const std::string& shown, const struct stat& st) {
    return Quoted(shown) + (S_ISREG(st.st_mode) ? " is a file, not a folder" : " is not a folder");
}

}  // namespace

// A folder to save into, made when missing and `create` asks. Both the
// existing folder and the parent of a missing one are reached through the
// same part-by-part walk as a file, so a link planted by another user
// anywhere on the way is refused and no part can be swapped meanwhile; the
// folder is made through its parent's held descriptor.
OutputOutcome OutputFile::Folder(const std::string& given, bool create, bool* missing) {
    if (missing) *missing = false;
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return Failure(ENOENT, "no folder name was given");
    // The walk's own words name the path with a slash the user did not type.
    auto reworded = [&](OutputOutcome r) {
        const std::string asWalked = Quoted(path + "/");
        for (size_t at; (at = r.message.find(asWalked)) != std::string::npos;)
            r.message.replace(at, asWalked.size(), Quoted(path));
        return r;
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Walked as a folder: every part, the last one included, must lead
        // to a folder; the walk ends by saying the path is one.
        Resolved whole;
        OutputOutcome r = Resolve(path + "/", false, whole);
        if (whole.dirFd >= 0) ::close(whole.dirFd);
        if (!r && r.error == EISDIR) return {};
        if (r.error != ENOENT && r.error != ENOTDIR) return reworded(r);
        struct stat lst {};
        const bool lastExists = ::lstat(path.c_str(), &lst) == 0;
        if (r.error == ENOTDIR && lastExists && !S_ISLNK(lst.st_mode)) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Failure(ENOTDIR, NotAFolder(path, st));
        }
        // Missing: its parent must be a folder already, as for mkdir without -p.
        Resolved where;
        r = Resolve(path, false, where);
        HeldFd parent(where.dirFd);
        const std::string above = DirName(path);
        if (!r) {
            if (r.error == EEXIST) {  // the last part exists but is no folder: a link to nothing, say
                if (::stat(path.c_str(), &lst) != 0)
                    return Failure(ENOENT, Quoted(path) + " is a link to a folder that does not exist");
                if (!S_ISDIR(lst.st_mode)) return Failure(ENOTDIR, NotAFolder(path, lst));
                continue;  // became a folder meanwhile: walk it again
            }
            if (r.error == ENOENT)
                return Failure(ENOENT, "cannot create " + Quoted(path) + ": its parent folder " + Quoted(above) +
                                           " does not exist");
            if (r.error == ENOTDIR) {
                struct stat st {};
                std::string shown = above;
                while (!shown.empty() && shown != "." && shown != "/" && ::stat(shown.c_str(), &st) != 0)
                    shown = DirName(shown);
                if (::stat(shown.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                    return Failure(ENOTDIR, "cannot create " + Quoted(path) + ": " + NotAFolder(shown, st));
            }
            return Failure(r.error, "cannot create " + Quoted(path) + ": " + r.message);
        }
        if (missing) *missing = true;
        if (!create) return {};
        if (::mkdirat(parent.get(), where.name.c_str(), 0777) == 0) return {};
        const int e = errno;
        if (e != EEXIST) return Failure(e, "cannot create " + Quoted(path) + ": " + std::strerror(e));
        if (missing) *missing = false;  // made meanwhile: taken if it is a folder
    }
    return Failure(EAGAIN, "cannot use " + Quoted(path) + ": it keeps changing");
}

OutputFile::~OutputFile() { Abandon(); }

OutputOutcome OutputFile::Fail(int error, const std::string& what) {
    Abandon();
    return Failure(error, what);
}

OutputOutcome OutputFile::Open(const std::string& destination, const OutputOptions& options) {
    Abandon();
    if (options.keepPrefix < 0) return Failure(EINVAL, "a negative offset was given");
    destination_ = destination;
    replace_ = options.replace;
    Resolved where;
    if (OutputOutcome r = Resolve(destination, replace_, where); !r) return r;
    dirFd_ = where.dirFd;
    target_ = where.target;
    const bool exists = where.exists;
    const struct stat& st = where.st;
    const std::string dir = where.dirPath.empty() ? std::string(".") : where.dirPath;

    // Opened before the temporary file exists, so a refusal leaves nothing behind.
    int old = -1;
    if (exists && options.keepPrefix > 0) {
        old = ::openat(dirFd_, where.name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
        if (old < 0) {
            const int e = errno;
            ::close(std::exchange(dirFd_, -1));
            return Failure(e, "cannot read " + Quoted(destination) + ": " + std::strerror(e));
        }
    }
    std::string base = BaseName(target_);
    if (base.size() > 100) base.resize(100);
    std::random_device rd;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd_ < 0 && error == EEXIST; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(rd()));
        std::string name = "." + base + "." + suffix + ".tmp";
        SignalsHeld held;
        const int slot = ClaimSlot(dirFd_, name);
        const int fd = ::openat(dirFd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = errno;
        if (fd < 0) {
            ReleaseSlot(slot);
            continue;
        }
        MarkPending(slot);
        fd_ = fd;
        slot_ = slot;
        tempName_ = name;
        temp_ = dir + "/" + name;
    }
    if (fd_ < 0) {
        if (old >= 0) ::close(old);
        ::close(std::exchange(dirFd_, -1));
        return Failure(error, "cannot create a file in " + Quoted(dir) + ": " + std::strerror(error));
    }

    if (options.keepPrefix > 0) {
        bool ok = true;
        if (old >= 0) {
            // A file that shrinks meanwhile fails with ESTALE.
            ok = CopyRange(old, 0, uint64_t(std::min<int64_t>(options.keepPrefix, st.st_size)), fd_);
            const int saved = errno;
            ::close(old);
            errno = saved;
        }
        ok = ok && ::ftruncate(fd_, off_t(options.keepPrefix)) == 0 &&
             ::lseek(fd_, off_t(options.keepPrefix), SEEK_SET) == off_t(options.keepPrefix);
        if (!ok) return Fail(errno, "cannot write " + Quoted(destination) + ": " + std::strerror(errno));
    }
    return {};
}

OutputOutcome OutputFile::Write(const void* data, size_t n) {
    if (fd_ < 0) return Failure(EBADF, "no output file is open");
    if (!WriteAll(fd_, data, n))
        return Failure(errno, "cannot write " + Quoted(destination_) + ": " + std::strerror(errno));
    return {};
}

OutputOutcome OutputFile::WriteAt(const void* data, size_t n, int64_t offset) {
    if (fd_ < 0) return Failure(EBADF, "no output file is open");
    if (!WriteAllAt(fd_, data, n, uint64_t(offset)))
        return Failure(errno, "cannot write " + Quoted(destination_) + ": " + std::strerror(errno));
    return {};
}

OutputOutcome OutputFile::Commit() {
    if (fd_ < 0) return Failure(EBADF, "no output file is open");
    // Everything from here goes through the folder the temporary file was
    // made in, never again by path: a folder on the way that is swapped for
    // a link meanwhile must not send the file somewhere else. And the path
    // must still lead to that folder, or the file would not be where the
    // caller said.
    const std::string name = BaseName(target_);
    struct stat then {}, now {};
    if (::fstat(dirFd_, &then) != 0 || ::stat(DirName(target_).c_str(), &now) != 0 || then.st_dev != now.st_dev ||
        then.st_ino != now.st_ino)
        return Fail(ESTALE, "cannot write " + Quoted(destination_) + ": its folder was moved or replaced meanwhile");

    // The file to be replaced is looked at again: it may have changed since Open.
    struct stat st {};
    bool exists = false;
    if (replace_) {
        if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            exists = true;
            if (OutputOutcome r = CheckExisting(destination_, dirFd_, name, st); !r) return Fail(r.error, r.message);
        } else if (errno != ENOENT) {
            return Fail(errno, "cannot write " + Quoted(destination_) + ": " + std::strerror(errno));
        }
    }
    mode_t mode = 0666 & ~CurrentUmask();
    if (exists) {
        // Without the right to give the file away, at least the group is
        // kept where we belong to it; otherwise the file is ours. The content
        // now comes from elsewhere, so, as cp does, it does not inherit the
        // right to run as the file's owner or group.
        if (::fchown(fd_, st.st_uid, st.st_gid) != 0) (void)::fchown(fd_, uid_t(-1), st.st_gid);
        mode = st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID);
    }
    auto failWith = [this](int e) {
        return Fail(e, "cannot write " + Quoted(destination_) + ": " + std::strerror(e));
    };
    // A file that replaces another reaches the disk before its name does, so
    // a crash leaves the old file or the new one, never an empty one (ext4
    // orders this on its own, other file systems do not). A new file has no
    // old content to lose, and, like cp, we leave its flush to the kernel:
    // the flush of a large output would cost as much as writing it.
    if (::fchmod(fd_, mode) != 0 || (exists && ::fsync(fd_) != 0)) return failWith(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failWith(errno);

    int rc;
    if (replace_) {
        rc = ::renameat(dirFd_, tempName_.c_str(), dirFd_, name.c_str());
    } else {
        rc = ::renameat2(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without RENAME_NOREPLACE: a hard link also refuses to replace.
            rc = ::linkat(dirFd_, tempName_.c_str(), dirFd_, name.c_str(), 0);
            if (rc == 0) ::unlinkat(dirFd_, tempName_.c_str(), 0);
        }
    }
    if (rc != 0) {
        const int e = errno;
        if (e == EEXIST) return Fail(e, Quoted(destination_) + " exists");
        return failWith(e);
    }
    ReleaseSlot(std::exchange(slot_, -1));
    temp_.clear();
    tempName_.clear();
    ::close(std::exchange(dirFd_, -1));
    return {};
}

void OutputFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tempName_.empty()) ::unlinkat(dirFd_, tempName_.c_str(), 0);
    temp_.clear();
    tempName_.clear();
    // The slot goes before the descriptor it names is closed.
    ReleaseSlot(std::exchange(slot_, -1));
    if (dirFd_ >= 0) ::close(std::exchange(dirFd_, -1));
}

}  // namespace tovi
