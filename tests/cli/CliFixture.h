#pragma once
// The fixture of the end-to-end tests of tovi-cli: a fresh folder for each
// case and the real binary run in it, its output and status recorded.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Carriers.h"

extern char** environ;

namespace tovi::testing {

namespace fs = std::filesystem;

struct Result {
    int rc = -1;
    std::string out;
    std::string err;
    long peakKb = 0;  // the child's peak resident memory
};

// The carriers every case hides in: a 24-bit bitmap and a 16-bit mono sound of noise.
inline void MakeBmp(const fs::path& p, int w, int h) { WriteFile(p, Bitmap(40, 24, w, h, 0, 7).bytes); }
inline void MakeWav(const fs::path& p, uint32_t samples) { WriteFile(p, Wave(1, 16, samples, 11).bytes); }

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "tovi-cli-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path P(const std::string& name) const { return dir_ / name; }

    // Runs tovi-cli in the test folder with `input` on its standard input.
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        const fs::path in = P(".stdin");
        WriteFile(in, input);
        Result r = RunFrom(args, in);
        fs::remove(in);
        return r;
    }

    // Runs tovi-cli in the test folder with the file `in` (a device too) as its standard input.
    Result RunFrom(const std::vector<std::string>& args, const fs::path& in) {
        const fs::path out = P(".stdout"), err = P(".stderr");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
        std::vector<std::string> all{TOVI_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        Result r;
        if (posix_spawn(&pid, TOVI_CLI, &fa, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            struct rusage usage {};
            ::wait4(pid, &status, 0, &usage);
            r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.peakKb = usage.ru_maxrss;
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = ReadFile(out);
        r.err = ReadFile(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Names of the entries of a folder (sorted), to see what a command left.
    std::vector<std::string> Entries(const fs::path& d) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

inline std::string Describe(const Result& r) {
    return "rc=" + std::to_string(r.rc) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

}  // namespace tovi::testing
