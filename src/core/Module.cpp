#include "core/Module.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace tovi {

int32_t CarrierKind = kCarrierNone;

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

std::string& TempFolderPath() {
    static std::string path;
    return path;
}

void RemoveTempFolder() {
    const std::string& p = TempFolderPath();
    if (p.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

}  // namespace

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
        // mkdtemp creates the folder exclusively with mode 0700.
        if (::mkdtemp(templ.data()) != nullptr) {
            TempFolderPath() = templ;
            std::atexit(RemoveTempFolder);
        }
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

std::string SafeFileComponent(const std::string& name) {
    std::string out = ReplaceUnsafe(name);
    CutUtf8(out, kMaxComponent);
    return FinishComponent(std::move(out));
}

std::string CreateTempFile(const std::string& stem, const std::string& ext) {
    const std::string folder = TempFolder();
    if (folder.empty()) return {};
    std::string safeExt = ReplaceUnsafe(ext);
    CutUtf8(safeExt, 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string s = ReplaceUnsafe(stem);
        std::string extra = attempt == 0 ? std::string() : "_" + RandomName(6);
        CutUtf8(s, kMaxComponent - safeExt.size() - extra.size());
        std::string path = folder + "/" + FinishComponent(s + extra + safeExt);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

}  // namespace tovi
