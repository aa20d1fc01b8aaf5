#pragma once
// A folder holding 64 MB of fixed pseudo-random plain text, shared by the
// benchmarks that read a file, write its enciphered form and read that back.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace bench {

constexpr size_t kPlainSize = 64u << 20;

struct PlainFiles {
    std::filesystem::path dir, plain, enc, out;
    std::vector<uint8_t> data;
    explicit PlainFiles(const std::string& tag) {
        dir = std::filesystem::temp_directory_path() / ("tovi-bench-" + tag + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        plain = dir / "plain.bin";
        enc = dir / "plain.enc";
        out = dir / "plain.out";
        data.resize(kPlainSize);
        std::mt19937_64 g(1);
        for (size_t i = 0; i < kPlainSize; i += 8) {
            const uint64_t v = g();
            std::memcpy(&data[i], &v, 8);
        }
        std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), kPlainSize);
    }
    ~PlainFiles() { std::filesystem::remove_all(dir); }
};

}  // namespace bench
