// The carrier header readers: the RIFF chunk walker (over memory and over a
// file) and the engine's bitmap and wave readers, reached through Encodeit.
//
// Input: one byte whose bit 0 picks the carrier kind (0 bitmap, 1 wave),
// then the carrier file.
// Checks: the two walks agree and the chunks they report lie inside the file; when the
// engine accepts a carrier and saves it, the output has the carrier's length
// (a bitmap's declared size) and a fresh engine reads the hidden file back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "FuzzSupport.h"
#include "core/Riff.h"

using namespace fuzzsup;

namespace {
std::string g_dir, g_payload;
const Bytes kPayload = "hello";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Quiet();
    g_dir = tovi::TempFolder();
    g_payload = g_dir + "/payload.txt";
    if (!WriteFile(g_payload, kPayload)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool wave = data[0] & 1;
    const Bytes carrier(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = g_dir + "/carrier", out = g_dir + "/output";
    if (!WriteFile(path, carrier)) std::abort();

    // RIFF walker: memory and file agree, for both searches; what it reports
    // lies inside the file.
    for (auto search : {tovi::DataSearch::First, tovi::DataSearch::FmtThenData}) {
        tovi::WaveChunks mem, file;
        std::string e1, e2;
        const auto m = tovi::WalkWaveBytes(reinterpret_cast<const uint8_t*>(carrier.data()), carrier.size(),
                                           search, mem, e1);
        const auto f = tovi::WalkWaveFile(path, search, file, e2);
        if (m != f || file.fileSize != carrier.size() || e1 != e2) std::abort();
        if (m == tovi::WaveWalk::Ok) {
            if (mem.dataOffset != file.dataOffset || mem.dataSize != file.dataSize || mem.hasFmt != file.hasFmt ||
                mem.fmtOffset != file.fmtOffset)
                std::abort();
            if (mem.dataOffset + mem.dataSize != carrier.size() &&
                (mem.dataSize != mem.dataDeclared || mem.dataOffset + mem.dataSize > carrier.size()))
                std::abort();
            if (mem.hasFmt && (mem.fmtOffset >= mem.dataOffset || mem.fmtOffset + mem.fmtSize > carrier.size()))
                std::abort();
            if (search == tovi::DataSearch::FmtThenData && !mem.hasFmt) std::abort();
        }
    }

    // Engine readers, and the round trip through Save2File and Decodeit.
    bool attached = false, saved = false;
    {
        tovi::ClsStegano eng;
        eng.CarrierKind(wave ? tovi::kCarrierWave : tovi::kCarrierBitmap);
        eng.SomeError = [](const std::string&) {};
        eng.ImageFile(path);
        attached = eng.AddFile(g_payload, "payload.txt", "p");
        eng.Encodeit();
        if (eng.EncodeSucceeded()) {
            eng.OutputImageFile(out);
            eng.Save2File();
            if (!eng.SaveSucceeded()) std::abort();  // the private folder is writable
            saved = true;
            const Bytes written = ReadFile(out);
            if (wave) {
                if (written.size() != carrier.size()) std::abort();
            } else {
                // The output is as long as the bitmap's declared size.
                if (written.size() != tovi::testing::Get32(carrier, 2)) std::abort();
            }
        }
    }
    if (saved) {
        tovi::ClsStegano back;
        back.CarrierKind(wave ? tovi::kCarrierWave : tovi::kCarrierBitmap);
        back.SomeError = [](const std::string&) {};
        back.ImageFile(out);
        if (!back.Decodeit()) std::abort();
        if (back.FilesAdded() != (attached ? 1 : 0)) std::abort();
        for (const auto& rec : back)
            if (ReadFile(rec->filename) != kPayload) std::abort();
    }
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(g_dir, ec))
        if (e.path() != g_payload) std::filesystem::remove_all(e.path(), ec);
    return 0;
}
