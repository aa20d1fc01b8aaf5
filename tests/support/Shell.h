#pragma once
// Runs a command through the shell for tests that ask an outside tool
// (ImageMagick, libjpeg's tools) about a file.
#include <cstdio>
#include <string>

namespace tovi::testing {

// What `cmd` printed on its standard output (add " 2>&1" to have its errors
// too); `ok`, when given, says whether it ran and exited with status 0.
inline std::string ShellOutput(const std::string& cmd, bool* ok = nullptr) {
    std::string out;
    if (ok) *ok = false;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    if (ok) *ok = status == 0;
    return out;
}

}  // namespace tovi::testing
