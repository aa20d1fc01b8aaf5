#include "core/Module.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovi {


bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), R_OK) == 0;
}

std::string GetShortName(const std::string& path) { return path; }

std::string GetFileTitle(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetDisplayName(const std::string& path) {
    struct stat st{};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
    return GetFileTitle(path);
}

std::string RandomName(int count) {
    // The alphabet as the system has always used it (with its doubled 'l').
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijllmnopqrstuvwxyz";
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string out;
    for (int i = 0; i < count; ++i) out += kAlphabet[pick(gen)];
    return out;
}

namespace {
PumpHandler& Pump() {
    static PumpHandler handler;
    return handler;
}
}  // namespace

PumpHandler SetPumpHandler(PumpHandler handler) {
    PumpHandler old = std::move(Pump());
    Pump() = std::move(handler);
    return old;
}

bool HasPumpHandler() { return bool(Pump()); }

bool PumpMessage() {
    auto& h = Pump();
    return h ? h() : false;
}

BitGroup ByteToBits(uint8_t b) {
    BitGroup g{};
    for (int i = 0; i < 8; ++i) g[i] = (b & (0x80 >> i)) ? 1.0f : 0.0f;
    return g;
}

uint8_t BitsToByte(const BitGroup& g) {
    float sum = 0;
    for (int i = 0; i < 8; ++i) sum += g[i] * float(1 << (7 - i));
    return uint8_t(std::nearbyint(sum));
}

namespace {

// The folder is known by a descriptor opened when it is made, so removing its
// content never follows a name that someone else may have swapped for a link
// in a shared TMPDIR. Static storage only: the signal path reads these.
int g_tempFd = -1;
char g_tempPath[4096];
dev_t g_tempDev = 0;
ino_t g_tempIno = 0;

std::string& TempFolderPath() {
    static std::string path;
    return path;
}

bool IsDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

// Empties the folder open as `dirFd`, entries relative to it only. Folders
// inside (tests make some) are entered with O_NOFOLLOW, a few levels deep.
// Async-signal-safe: system calls and a buffer on the stack.
void EmptyFolderAt(int dirFd, int depth) {
    struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buf[2048];
    // Entries are unlinked while the folder is read: read again from the start
    // until a pass removes nothing.
    for (int pass = 0; pass < 1000; ++pass) {
        if (::lseek(dirFd, 0, SEEK_SET) != 0) return;
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dirFd, buf, sizeof buf);
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                const auto* e = reinterpret_cast<const Entry*>(buf + off);
                const char* name = buf + off + offsetof(Entry, name);
                off += e->reclen;
                if (IsDotOrDotDot(name)) continue;
                if (::unlinkat(dirFd, name, 0) == 0) {
                    removed = true;
                    continue;
                }
                if (errno != EISDIR || depth <= 0) continue;
                const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                EmptyFolderAt(sub, depth - 1);
                ::close(sub);
                if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) removed = true;
            }
        }
        if (!removed) return;
    }
}

void RemoveTempFolderAtExit() { RemoveTempFolderNow(); }

}  // namespace

void RemoveTempFolderNow() noexcept {
    const int fd = g_tempFd;
    if (fd < 0) return;
    g_tempFd = -1;
    EmptyFolderAt(fd, 8);
    // The name goes only while it still names the folder we made: a link or
    // another folder put in its place stays.
    struct stat st{};
    if (::lstat(g_tempPath, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == g_tempDev && st.st_ino == g_tempIno)
        ::rmdir(g_tempPath);
    ::close(fd);
}

int TempFolderFd() {
    TempFolder();
    return g_tempFd;
}

std::string TempFolder() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string base;
        if (const char* t = std::getenv("TMPDIR"); t && *t) {
            struct stat st{};
            if (::stat(t, &st) == 0 && S_ISDIR(st.st_mode)) base = t;
        }
        if (base.empty()) base = "/tmp";
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string templ = base + "/tovi-XXXXXX";
        if (templ.size() >= sizeof g_tempPath) return;
        // Signals wait until the folder and its descriptor are both recorded,
        // so a handler never misses a folder that exists.
        sigset_t all, old;
        sigfillset(&all);
        const bool held = ::pthread_sigmask(SIG_BLOCK, &all, &old) == 0;
        // mkdtemp creates the folder exclusively with mode 0700.
        if (::mkdtemp(templ.data()) != nullptr) {
            const int fd = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st{};
            if (fd >= 0 && ::fstat(fd, &st) == 0) {
                std::memcpy(g_tempPath, templ.c_str(), templ.size() + 1);
                g_tempDev = st.st_dev;
                g_tempIno = st.st_ino;
                g_tempFd = fd;
                TempFolderPath() = templ;
                std::atexit(RemoveTempFolderAtExit);
            } else {
                if (fd >= 0) ::close(fd);
                ::rmdir(templ.c_str());
            }
        }
        if (held) ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
    return TempFolderPath();
}

namespace {

std::string ReplaceUnsafe(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        out += (c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    return out;
}

// Cuts to at most `max` bytes without splitting a UTF-8 character.
void CutUtf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
}

std::string FinishComponent(std::string out) {
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

// Keeps names well under NAME_MAX (255 bytes).
constexpr size_t kMaxComponent = 200;

}  // namespace

size_t ExtensionStart(const std::string& name) {
    const size_t last = name.rfind('.');
    if (last == std::string::npos || last == 0) return std::string::npos;
    if (last < 2) return last;
    const size_t inner = name.rfind('.', last - 1);
    if (inner == std::string::npos || inner == 0 || last - inner - 1 < 1 || last - inner - 1 > 4) return last;
    bool letter = false;
    for (size_t i = inner + 1; i < last; ++i) {
        const char c = name[i];
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alpha && !(c >= '0' && c <= '9')) return last;
        letter = letter || alpha;
    }
    return letter ? inner : last;
}

std::string SafeFileComponent(const std::string& name) {
    std::string out = ReplaceUnsafe(name);
    if (out.size() > kMaxComponent) {
        // A long name loses the end of its stem, never its extension (a short
        // one: a long text after the last dot is part of the name).
        constexpr size_t kMaxKeptExtension = 16;
        size_t dot = ExtensionStart(out);
        if (dot != std::string::npos && out.size() - dot > kMaxKeptExtension) dot = out.rfind('.');
        std::string ext = dot != std::string::npos && out.size() - dot <= kMaxKeptExtension
                              ? out.substr(dot) : std::string();
        out.resize(out.size() - ext.size());
        CutUtf8(out, kMaxComponent - ext.size());
        out += ext;
    }
    return FinishComponent(std::move(out));
}

std::string CreateTempFile(const std::string& stem, const std::string& ext, int* fdOut) {
    if (fdOut) *fdOut = -1;
    const std::string folder = TempFolder();
    if (folder.empty()) return {};
    std::string safeExt = ReplaceUnsafe(ext);
    CutUtf8(safeExt, 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string s = ReplaceUnsafe(stem);
        std::string extra = attempt == 0 ? std::string() : "_" + RandomName(6);
        CutUtf8(s, kMaxComponent - safeExt.size() - extra.size());
        const std::string name = FinishComponent(s + extra + safeExt);
        const int fd =
            ::openat(g_tempFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (fdOut)
                *fdOut = fd;
            else
                ::close(fd);
            return folder + "/" + name;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

namespace {

// The name of `path` inside the temporary folder, or empty for any other path.
std::string TempName(const std::string& path) {
    const std::string& folder = TempFolderPath();
    if (g_tempFd < 0 || folder.empty() || path.size() <= folder.size() + 1 ||
        path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
        return {};
    std::string name = path.substr(folder.size() + 1);
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    return name;
}

}  // namespace

bool IsTempPath(const std::string& path) { return !TempName(path).empty(); }

int OpenTempFile(const std::string& path, int flags) {
    const std::string name = TempName(path);
    if (name.empty() || (flags & (O_CREAT | O_TMPFILE)) != 0) {
        errno = EXDEV;
        return -1;
    }
    return ::openat(g_tempFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

bool RemoveTempFile(const std::string& path) {
    const std::string name = TempName(path);
    return !name.empty() && ::unlinkat(g_tempFd, name.c_str(), 0) == 0;
}

void KeepOutOfCoreDumps() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace tovi
