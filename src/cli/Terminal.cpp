#include "cli/Terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cipher/Algorithms.h"
#include "cipher/CryptoProvider.h"
#include "core/Module.h"
#include "core/MsgBox.h"
#include "core/OutputFile.h"
#include "core/PumpThrottle.h"

namespace tovi::cli::terminal {
namespace {

bool g_progressOn = false;
bool g_progressShown = false;

// Only async-signal-safe calls may touch these from the handler.
volatile sig_atomic_t g_echoOff = 0;
termios g_savedTermios;

// Ctrl-C or a kill: the temporary outputs and the engine's folder go, and a
// silenced terminal gets its echo back, before the signal ends the process.
void OnSignal(int sig) {
    RemovePendingOutputs();
    RemoveTempFolderNow();
    if (g_echoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// A line longer than the cap is refused rather than read to its end: a
// password file or standard input may be a device that never ends.
constexpr size_t kPasswordCap = algorithms::kMaxPasswordBytes;

enum class LineRead { kLine, kNothing, kTooLong, kError };

LineRead ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    bool any = false;
    for (;;) {
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LineRead::kError;
        if (n == 0) return any ? LineRead::kLine : LineRead::kNothing;
        any = true;
        if (c == '\n') return LineRead::kLine;
        // One byte over the cap is room for the '\r' of a CRLF line end.
        if (line.size() > kPasswordCap) return LineRead::kTooLong;
        line += c;
    }
}

LineRead Prompt(const char* text, std::string& line) {
    std::fprintf(stderr, "%s", text);
    std::fflush(stderr);
    termios t{};
    const bool haveTermios = ::tcgetattr(STDIN_FILENO, &t) == 0;
    if (haveTermios) {
        g_savedTermios = t;
        t.c_lflag &= ~tcflag_t(ECHO);
        t.c_lflag |= ECHONL;
        g_echoOff = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
    }
    const LineRead read = ReadLine(STDIN_FILENO, line);
    if (haveTermios) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
        g_echoOff = 0;
    }
    return read;
}

}  // namespace

void Install() {
    // A signal the caller chose to ignore (nohup, trap '' INT) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old{};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::signal(sig, OnSignal);
    }
    // A reader that went away (`| head`) makes our writes fail with EPIPE, which
    // Dispatch reports, instead of killing us before the clean-up.
    ::signal(SIGPIPE, SIG_IGN);
    SetMessageBoxHandler([](const std::string& title, const std::string& text, MsgIcon) {
        std::string flat = text;
        for (size_t p; (p = flat.find("\r\n")) != std::string::npos;) flat.replace(p, 2, " ");
        Say(title.empty() ? flat : title + ": " + flat);
    });
    // The engine shows progress only when the pump reports work; a steady beat
    // keeps the bar moving without flooding the terminal.
    SetPumpHandler([] {
        thread_local PumpThrottle beat(std::chrono::milliseconds(50));
        return beat.Due();
    });
}

void EnableProgress(bool on) { g_progressOn = on; }

void ShowProgress(int32_t prc, const std::string& text) {
    if (!g_progressOn) return;
    if (prc < 0) prc = 0;
    if (prc > 100) prc = 100;
    constexpr int kBar = 30;
    const int filled = prc * kBar / 100;
    std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(kBar - filled), '-') + "] ";
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d%% ", int(prc));
    line += pct;
    line += text;
    winsize ws{};
    const size_t cols = (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) ? ws.ws_col : 80;
    if (line.size() >= cols) line.resize(cols - 1);
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    g_progressShown = true;
}

void ClearProgress() {
    if (!g_progressShown) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    g_progressShown = false;
}

void Say(const std::string& line) {
    ClearProgress();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Complain(const std::string& what) { Say("tovi-cli: " + what); }

std::optional<std::string> ReadPassword(const std::optional<std::string>& file, bool confirm) {
    // From here on a core dump would hold the password.
    KeepOutOfCoreDumps();
    std::string line;
    LineRead read;
    std::string source = "standard input";
    if (file) {
        source = "password file '" + *file + "'";
        const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Complain("cannot read " + source + ": " + std::strerror(errno));
            return std::nullopt;
        }
        read = ReadLine(fd, line);
        const int readErrno = errno;
        ::close(fd);
        errno = readErrno;
    } else if (::isatty(STDIN_FILENO)) {
        read = Prompt("Password: ", line);
        std::string again;
        const bool mismatch = read == LineRead::kLine && confirm &&
                              (Prompt("Password again: ", again) != LineRead::kLine || again != line);
        crypto::Wipe(again.data(), again.size());
        if (mismatch) {
            crypto::Wipe(line.data(), line.size());
            Complain("the passwords do not match");
            return std::nullopt;
        }
    } else {
        read = ReadLine(STDIN_FILENO, line);
    }
    if (read == LineRead::kError) {
        Complain("cannot read " + source + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (read == LineRead::kTooLong) {
        Complain("the password is longer than " + std::to_string(kPasswordCap) + " bytes");
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kPasswordCap) {
        Complain("the password is longer than " + std::to_string(kPasswordCap) + " bytes");
        return std::nullopt;
    }
    return line;
}

}  // namespace tovi::cli::terminal
