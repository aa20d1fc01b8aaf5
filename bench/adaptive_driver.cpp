// A small process around the adaptive stealth layout, for whole-process
// figures (time, peak memory) where the command-line program does not reach
// it yet. Carriers are binary PPM pictures (8-bit RGB) and 16-bit PCM WAV
// sounds, read whole and handed over in their own width.
//
//   adaptive_driver hide CARRIER OUT PAYLOAD_BYTES   (a file of random bytes)
//   adaptive_driver look CARRIER                      (prints what it finds)
//
// The password is "bench". TOVI_LEAST_KEY=1 sets the key derivation to its
// least cost, so that a run times the layout alone. The layout's own CPU
// time is printed on stderr.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <random>
#include <string>
#include <vector>

#include "engine/stealth/AdaptiveLayout.h"

namespace ad = tovi::stealth::adaptive;
namespace st = tovi::stealth;

namespace {

struct Carrier {
    // Not cleared first: a carrier reader fills every byte it keeps.
    std::unique_ptr<uint8_t[]> bytes;
    size_t length = 0;
    size_t data = 0, size = 0;   // the samples' bytes
    bool sound = false;
    st::Shape shape;
};

bool Read(const std::string& path, Carrier& c) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    c.length = size_t(in.tellg());
    c.bytes.reset(new uint8_t[c.length + 1]);
    c.bytes[c.length] = 0;
    in.seekg(0);
    in.read(reinterpret_cast<char*>(c.bytes.get()), std::streamsize(c.length));
    const std::span<const uint8_t> b(c.bytes.get(), c.length);
    if (b.size() > 12 && std::memcmp(b.data(), "RIFF", 4) == 0) {
        c.sound = true;
        size_t at = 12;
        uint32_t channels = 0;
        auto get32 = [&](size_t i) { return uint32_t(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24); };
        while (at + 8 <= b.size()) {
            const uint32_t size = get32(at + 4);
            if (std::memcmp(&b[at], "fmt ", 4) == 0) channels = uint32_t(b[at + 10] | b[at + 11] << 8);
            if (std::memcmp(&b[at], "data", 4) == 0) {
                c.data = at + 8;
                c.size = std::min<size_t>(size, b.size() - c.data) & ~size_t(1);
                break;
            }
            at += 8 + size + (size & 1);
        }
        if (!channels || !c.data) return false;
        c.shape = {st::Shape::Kind::kSound, uint32_t(c.size / 2 / channels), 1, channels, 0};
        return true;
    }
    // P6, width, height, 255, one whitespace byte, then the pixels.
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    // The header alone: sscanf would measure the whole buffer first.
    const std::string head(reinterpret_cast<const char*>(b.data()), std::min<size_t>(b.size(), 64));
    if (std::sscanf(head.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255)
        return false;
    c.data = size_t(used) + 1;
    c.size = size_t(w) * h * 3;
    if (c.data + c.size > b.size()) return false;
    c.shape = {st::Shape::Kind::kPicture, w, h, 3, uint64_t(w) * 3};
    return true;
}

double Cpu(std::clock_t since) { return double(std::clock() - since) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: adaptive_driver hide CARRIER OUT BYTES | look CARRIER\n");
        return 2;
    }
    if (const char* least = std::getenv("TOVI_LEAST_KEY"); least && *least == '1')
        tovi::passwordkey::SetCostForTesting(tovi::passwordkey::Cost{1, 8});
    const std::string mode = argv[1];
    Carrier c;
    if (!Read(argv[2], c)) {
        std::fprintf(stderr, "adaptive_driver: cannot read %s\n", argv[2]);
        return 1;
    }
    uint8_t* samples = c.bytes.get() + c.data;
    auto* words = reinterpret_cast<int16_t*>(samples);   // WAV data starts at an even offset
    const ad::Samples8 s8{samples, nullptr, c.shape, 0, 255};
    const ad::Samples16 s16{words, nullptr, c.shape, -32768, 32767};
    if (mode == "hide" && argc == 5) {
        std::vector<st::HiddenFile> files{{"payload.bin", std::vector<uint8_t>(std::strtoull(argv[4], nullptr, 10))}};
        std::mt19937 rng(1);
        for (auto& x : files[0].body) x = uint8_t(rng());
        const std::clock_t t = std::clock();
        const ad::HideReport r = c.sound ? ad::Hide(words, s16, files, "bench", true)
                                         : ad::Hide(samples, s8, files, "bench", true);
        std::fprintf(stderr, "hide: layout cpu %.3f s, class %d, %llu changes, failure %d\n", Cpu(t), r.cls,
                     (unsigned long long)r.changes, int(r.failure));
        if (r.failure != ad::Failure::kNone) return 1;
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(c.bytes.get()), std::streamsize(c.length));
        return out ? 0 : 1;
    }
    if (mode == "look") {
        tovi::passwordkey::KeyCache keys;
        const std::clock_t t = std::clock();
        const auto got = c.sound ? ad::Look(s16, "bench", keys) : ad::Look(s8, "bench", keys);
        std::fprintf(stderr, "look: layout cpu %.3f s\n", Cpu(t));
        if (!got) {
            std::printf("no hidden files\n");
            return 1;
        }
        for (const auto& f : *got) std::printf("%s %zu bytes\n", f.name.c_str(), f.body.size());
        return 0;
    }
    std::fprintf(stderr, "adaptive_driver: unknown mode %s\n", mode.c_str());
    return 2;
}
