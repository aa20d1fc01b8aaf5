#pragma once
// Environment faults for the reliability tests: a small tmpfs (root only),
// a file-size limit, child processes with their own environment, and a
// guard against calls that never return.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/Module.h"
#include "support/Carriers.h"

namespace rel {

// What AddressSanitizer adds to a process's peak before it does anything:
// its runtime and shadow, and the leak check at exit reading the whole
// instrumented binary (44 MB for `tovi-cli --version`). Memory bounds on
// the programs add it, so they hold the program, not the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long kSanitizerKb = 48 * 1024;
#else
inline constexpr long kSanitizerKb = 0;
#endif

using tovi::testing::Bytes;

// A fresh folder inside the process's private temp folder.
inline std::string Scratch(const std::string& name) {
    std::string dir = tovi::TempFolder() + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A tmpfs mounted on `dir` for the life of the object. Needs root; ok() is
// false when it could not be mounted (the caller skips).
class Tmpfs {
public:
    Tmpfs(std::string dir, const std::string& options) : dir_(std::move(dir)) {
        if (::geteuid() != 0) return;
        ::mkdir(dir_.c_str(), 0700);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool ok() const { return mounted_; }
    // Makes the mounted file system read-only from now on.
    bool MakeReadOnly() {
        return mounted_ && ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
};

// Files of this process cannot grow past `bytes` while the object lives
// (writes past it fail with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit r = old_;
        r.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
    bool ok_ = false;
};

// Runs fn in a child process; true when it returned within `seconds`.
inline bool ReturnsWithin(unsigned seconds, const std::function<void()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        fn();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs fn in a child process that is killed after `seconds`: fn's return
// value as the exit status (-1 when killed) and the child's peak memory.
struct ChildRun {
    int status = -1;
    long peakKb = 0;
};
inline ChildRun RunChild(unsigned seconds, const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(seconds);
        ::_exit(fn());
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

struct RunResult {
    int status = -1;  // exit status, or -1 when killed
    Bytes out, err;
    long peakKb = 0;  // the child's peak memory (max RSS) from wait4
};

// Runs the tovi-cli binary with extra environment variables and `input` on
// its standard input.
inline RunResult RunCli(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                        const Bytes& input = {}) {
    const std::string dir = Scratch("run");
    const std::string in = dir + "/stdin", out = dir + "/stdout", err = dir + "/stderr";
    tovi::testing::WriteFile(in, input);
    pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        int i = ::open(in.c_str(), O_RDONLY), o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
            e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(i, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        std::vector<char*> argv;
        std::string prog = TOVI_CLI;
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::alarm(60);
        ::execv(prog.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    RunResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKb = usage.ru_maxrss;
    r.out = tovi::testing::ReadFile(out);
    r.err = tovi::testing::ReadFile(err);
    return r;
}

inline bool Contains(const Bytes& hay, const Bytes& needle) { return hay.find(needle) != Bytes::npos; }

}  // namespace rel
