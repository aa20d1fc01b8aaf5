// Writes the seed corpora of the fuzz targets: small carriers written by the
// engine (with no, one and two hidden files, plain and enciphered with each
// cipher) and files enciphered by the cipher service.
// Usage: fuzz_seeds DIR   (makes DIR/<target>/ folders)
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cipher/clsEncryp.h"
#include "engine/AdaptiveCarrier.h"
#include "engine/StealthCarrier.h"
#include "engine/stealth/StealthLayout.h"
#include "support/Jpegs.h"

using namespace fuzzsup;
using namespace tovi::testing;

namespace {

std::string g_root;
// Counts successful writes, not distinct files, so two calls with the same target and name would
// count twice.
int g_count = 0;

// Makes the target's folder on demand. The result of mkdir is ignored because the folder already
// exists on each later call for the same target; a folder that could not be made shows up as a
// failed WriteFile, which ends the program with status 1. mkdir makes one level only, so g_root
// must exist before the first call.
void Seed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string dir = g_root + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    if (!WriteFile(dir + "/" + name, bytes)) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
        std::exit(1);
    }
    ++g_count;
}

// One byte as a string, for the bytes a target reads ahead of its data. Values 0 to 255 survive
// the cast: 146 may be stored as a negative char, but the target reads it back through uint8_t as
// 146.
Bytes Byte(int v) { return Bytes(1, char(v)); }

}  // namespace

int main(int argc, char** argv) {
    // Status 2 means wrong usage; status 1 means that a seed could not be made or written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    Quiet();

    const std::string tmp = tovi::TempFolder();
    const std::string a = tmp + "/notes.txt", b = tmp + "/picture.bin";
    WriteFile(a, "hello, hidden world");
    WriteFile(b, Noise(37, 11));

    struct Plain {
        std::string name;
        Carrier carrier;
    };
    const std::vector<Plain> plains = {
        {"bmp24", Bitmap24(2000, 1)},
        {"bmp8", Bitmap(40, 8, 2000, 1, 1024, 2)},
        {"wav16s", Wave(2, 16, 500, 3)},
        {"wav8m", Wave(1, 8, 2001, 4, {}, RiffChunk("LIST", "INFOtest"))},
    };

    // The length matters below: the "-block" seeds cut nine bytes off the front of the gathered
    // data, so a signature of another length would shift every field in them.
    const Bytes sig = EngineSignature();
    if (sig.size() != 9) {
        std::fprintf(stderr, "fuzz_seeds: the engine wrote no signature\n");
        return 1;
    }

    for (const auto& p : plains) {
        const Bytes& bytes = p.carrier.bytes;
        const int kindBit = p.carrier.kind == tovi::kCarrierWave ? 1 : 0;
        Seed("fuzz_carrier_header", p.name, Byte(kindBit) + bytes);
        Seed("fuzz_decodeit", p.name + "-plain", Byte(kindBit) + bytes);
        Seed("fuzz_list", p.name + "-plain", Byte(kindBit) + bytes);
        if (kindBit) {
            Seed("fuzz_wave", p.name, bytes);
            Seed("fuzz_riff", p.name, bytes);
            // The two bytes give a view of 4 * 120 = 480 by 4 * 146 / 2 = 292 pixels.
            Seed("fuzz_wave_view", p.name, Byte(120) + Byte(146) + bytes);
        }
        struct Variant {
            std::string name;
            std::vector<std::string> files;
            std::string password;
            int cipher;
        };
        std::vector<Variant> variants = {{"empty", {}, "", 0}, {"one", {a}, "", 0}, {"two", {a, b}, "", 0}};
        // An empty password marks the plain variants, so the cipher number counts only here. With
        // the three above, each carrier gets eight variants.
        for (int c = 0; c < 5; ++c) variants.push_back({"locked" + std::to_string(c), {a}, "secret", c});
        for (const auto& v : variants) {
            const Bytes out = Encode(bytes, p.carrier.kind, v.files, v.password, v.cipher, 2);
            if (out.empty()) {
                std::fprintf(stderr, "fuzz_seeds: the engine refused %s/%s\n", p.name.c_str(), v.name.c_str());
                return 1;
            }
            const std::string n = p.name + "-" + v.name;
            Seed("fuzz_decodeit", n, Byte(kindBit) + out);
            Seed("fuzz_carrier_header", n, Byte(kindBit) + out);
            Seed("fuzz_list", n, Byte(kindBit) + out);
            if (kindBit) Seed("fuzz_wave", n, out);
            // The block after the signature, for the structured mode.
            const size_t off = p.carrier.dataOffset;  // the engine keeps the header
            // A hidden byte takes the low bits of eight carrier bytes. This counts to the end of
            // the file, so it is an upper limit on what can be gathered, not the length of what
            // was hidden.
            const size_t room = (out.size() - off) / 8;
            Bytes block = Gather(out, off, room).substr(9);
            size_t used = 20;  // header after the signature
            // Each file takes 17 bytes of overhead plus its length, and 8 more are allowed for
            // when it is enciphered. For "one", with the 19 bytes of notes.txt, used is 20 + 17 +
            // 19 = 56; for a "locked" variant it is 64.
            for (const auto& f : v.files) used += 17 + ReadFile(f).size() + (v.password.empty() ? 0 : 8);
            // Eight bytes beyond the computed end are kept as well; substr stops at the end of the
            // block if there are fewer.
            Seed("fuzz_decodeit", n + "-block", Byte(2 | kindBit) + block.substr(0, used + 8));
        }
    }

    // Enciphered files: every cipher, short and multi-chunk (chunks of 1000).
    const std::vector<Bytes> bodies = {"x", "four", "exactly8", Noise(1000, 5), Noise(2500, 6), Noise(3001, 7)};
    for (int c = 0; c < 5; ++c)
        for (size_t i = 0; i < bodies.size(); ++i) {
            const std::string pw = "pw" + std::to_string(c);
            tovi::clsEncryp enc;
            enc.EncryptionAlgorithm(c);
            // The hash moves with both indexes, so the six bodies take each cipher through all
            // four hashes: cipher 1 with body 3 gives hash 0. The seed's second byte repeats this
            // expression and must stay equal to it.
            enc.HashAlgorithm(int32_t((c + i) % 4));
            // Must agree with the third byte of the seed, from which fuzz_decrypt sets its own
            // speed.
            enc.Speed(0);
            enc.Password(pw);
            const std::string src = OwnFolder() + "/plain", dst = OwnFolder() + "/enc";
            WriteFile(src, bodies[i]);
            // All thirty rounds share these two paths, so the previous result is removed first.
            std::remove(dst.c_str());
            bool failed = false;
            enc.SomeError = [&failed](int32_t, std::string&) { failed = true; };
            enc.EncryptToDestFile(src, dst, 0);
            if (failed) continue;  // e.g. too short for a block cipher
            // The layout fuzz_decrypt parses: cipher, hash, speed, password length, password,
            // data. Each value is below the target's modulus and so comes through unchanged; "pw0"
            // gives length 3, and the data starts at offset 7.
            Seed("fuzz_decrypt", "c" + std::to_string(c) + "-" + std::to_string(i),
                 Byte(c) + Byte(int((c + i) % 4)) + Byte(0) + Byte(int(pw.size())) + pw + ReadFile(dst));
        }
    // PNG pictures of every colour type taken, with and without a hidden file,
    // and a few that are refused.
    for (int type : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
        const Bytes png = Png(40, 30, type, 8, uint32_t(50 + type), {true, true, true});
        Seed("fuzz_png", "type" + std::to_string(type), png);
        Seed("fuzz_png", "type" + std::to_string(type) + "-one", Encode(png, tovi::kCarrierPng, {a}));
    }
    // Colour keys, chunks to copy or drop on both sides of the pixels, an animation.
    Seed("fuzz_png", "gray-key", Png(40, 30, PNG_COLOR_TYPE_GRAY, 8, 63, {.key = 90}));
    Seed("fuzz_png", "rgb-key", Png(40, 30, PNG_COLOR_TYPE_RGB, 8, 64, {.key = 12}));
    const Bytes plain = Png(40, 30, PNG_COLOR_TYPE_RGB, 8, 65);
    // The case of a chunk name's last letter says whether an editor that doesn't know the chunk
    // may copy it: "toVi" may be copied, "toVI" may not. The tEXt body needs its explicit length
    // because it contains a zero byte.
    Seed("fuzz_png", "chunks",
         WithPngChunks(plain, PngChunkBytes("tIME", Bytes(7, '\1')) + PngChunkBytes("toVi", "x") +
                                  PngChunkBytes("toVI", "y"),
                       PngChunkBytes("eXIf", "MM") + PngChunkBytes("tEXt", Bytes("k\0v", 3), true)));
    Seed("fuzz_png", "animated", WithPngChunks(plain, PngChunkBytes("acTL", Bytes(8, '\0')), Bytes()));
    Seed("fuzz_png", "palette", Png(40, 30, PNG_COLOR_TYPE_PALETTE, 8, 60));
    Seed("fuzz_png", "rgb16", Png(20, 10, PNG_COLOR_TYPE_RGB, 16, 61));
    Seed("fuzz_png", "interlaced", Png(40, 30, PNG_COLOR_TYPE_RGB, 8, 62, {}, true));
    // Small copies of photographs, baseline and progressive, with restart
    // intervals and markers; a picture of many scans; headers that lie.
    if (const std::vector<std::string> photos = PhotoPaths(); !photos.empty()) {
        // Only the first photograph is used. Without any, the JPEG corpus is just the two made-up
        // pictures after this block.
        const Bytes photo = ReadFile(photos.front());
        Seed("fuzz_jpeg", "baseline", SmallCopy(photo, {8, 85, false, 0, false}));
        Seed("fuzz_jpeg", "restarts", SmallCopy(photo, {8, 90, false, 2, false}));
        Seed("fuzz_jpeg", "progressive", SmallCopy(photo, {8, 80, true, 0, false}));
        Seed("fuzz_jpeg", "own-scans", SmallCopy(photo, {8, 80, true, 3, false, kOwnProgression, 7}));
        Seed("fuzz_jpeg", "gray", SmallCopy(photo, {8, 95, true, 0, true}));
        const Bytes marked = SmallCopy(photo, {8, 70, false, 0, false});
        // The explicit lengths 6 and 12 keep the zero bytes inside the Exif and Adobe markers; a
        // plain C string would end at the first one.
        Seed("fuzz_jpeg", "markers",
             InsertAfterSoi(marked, Segment(0xE1, Bytes("Exif\0\0", 6) + Noise(40, 70)) + Segment(0xFE, "comment") +
                                        Segment(0xEE, Bytes("Adobe\0\x64\0\0\0\0\1", 12))));
    }
    Seed("fuzz_jpeg", "many-scans", ManyScans(32, 24, 12));
    // A tiny file whose progressive frame header claims 256 million pixels, to try the memory
    // limit.
    Seed("fuzz_jpeg", "claims-large", HeaderOnly(0xC2, 16000, 16000, 1));

    // Stealth samples: plain noise, and the same noise holding a file under
    // the target's password and key cost.
    {
        namespace st = tovi::stealth;
        const Bytes noise = Noise(12000, 71);
        // The first byte sets chunks of 1 + 3 * 37 = 112 samples; the second makes all samples
        // usable.
        Seed("fuzz_stealth", "clean", Byte(3) + Byte(0) + noise);
        Seed("fuzz_stealth", "clean-alpha", Byte(9) + Byte(1) + noise);
        // Stays in force until the reset at the end of this block, so the whole-carrier hides run
        // at this cost too.
        tovi::passwordkey::SetCostForTesting(tovi::passwordkey::Cost{1, 64});
        std::vector<int32_t> in(noise.begin(), noise.end()), out(in.size());
        // Where char is signed, noise bytes above 127 arrive negative; the mask turns -1 back into
        // 255, inside the range given to the embedder.
        for (auto& v : in) v &= 0xFF;
        tovi::passwordkey::KeyCache keys;
        st::Embedder e(st::SampleRange{0, 255}, in.size());
        if (e.Begin({{"seed.txt", {'h', 'i'}}}, "fuzz", keys, true) == st::Embedder::Failure::kNone) {
            e.Push(in.data(), nullptr, in.size());
            // Finish has to come before this single Pull, since samples may be held back until
            // then.
            e.Finish();
            e.Pull(out.data(), out.size());
            Bytes hidden;
            for (int32_t v : out) hidden += char(v);
            // The second byte must stay 0: the file was hidden with no mask, so the reader has to
            // treat all samples as usable too.
            Seed("fuzz_stealth", "one-file", Byte(3) + Byte(0) + hidden);
        }
        // Whole carriers, clean and holding a file, for the reader over files.
        const struct {
            const char* name;
            // Bits 0-1 of the target's mode byte. The adaptive seeds add bit 2, so a JPEG goes
            // from 3 to 7.
            int mode;
            Bytes carrier;
        } carriers[] = {
            {"bmp24", 0, Bitmap(40, 24, 61, 50, 0, 72).bytes},
            {"wav16", 1, Wave(1, 16, 9000, 73).bytes},
            {"png-rgb-key", 2, Png(61, 50, PNG_COLOR_TYPE_RGB, 8, 74, {.key = 12})},
            {"jpeg", 3, SmallCopy(ReadFile(tovi::testing::Photo("LadyBird.jpg")), {.scaleDenom = 8})},
        };
        const std::string dir = fuzzsup::OwnFolder();
        for (const auto& c : carriers) {
            Seed("fuzz_stealth_carrier", std::string(c.name) + "-clean", Byte(c.mode) + c.carrier);
            // Must stay in step with the mapping in fuzz_stealth_carrier, or a seed would be read
            // as another kind of carrier.
            const int32_t kind = c.mode == 0   ? tovi::kCarrierBitmap
                                 : c.mode == 1 ? tovi::kCarrierWave
                                 : c.mode == 2 ? tovi::kCarrierPng
                                               : tovi::kCarrierJpeg;
            tovi::StealthHide h;
            // A refusal at any step leaves out just this seed and the run goes on, unlike a
            // refused Encode above.
            if (WriteFile(dir + "/seed-in", c.carrier) &&
                h.Begin(dir + "/seed-in", kind, {{"seed.txt", {'h', 'i'}}}, "fuzz", true) && h.Embed() &&
                h.Write(dir + "/seed-out", true))
                Seed("fuzz_stealth_carrier", std::string(c.name) + "-one", Byte(c.mode) + ReadFile(dir + "/seed-out"));
            // The same carrier for the adaptive layout, clean and holding a
            // file hidden by the engine's own layout.
            Seed("fuzz_stealth_carrier", std::string(c.name) + "-adaptive-clean", Byte(c.mode | 4) + c.carrier);
            tovi::AttachedFiles attached;
            const bool allow = true;
            const std::string in = dir + "/seed-in";
            tovi::LayoutContext context{in, kind, attached, allow, nullptr};
            // Hides the outer `a`, the path of notes.txt. The attached list is still empty here;
            // the file is added in the condition below, before Prepare.
            tovi::AdaptiveCarrierLayout a(context);
            const auto any = [](int64_t, const std::string&) { return tovi::Outcome{}; };
            // seed-out may still hold the stealth result from above, so it is read only after the
            // whole chain, ending in Write, has succeeded.
            if (WriteFile(dir + "/seed.txt", "hi") && attached.Add(dir + "/seed.txt", "k", any) &&
                a.Prepare("fuzz") && a.Join() && a.Write(dir + "/seed-out", true))
                Seed("fuzz_stealth_carrier", std::string(c.name) + "-adaptive-one",
                     Byte(c.mode | 4) + ReadFile(dir + "/seed-out"));
        }
        tovi::passwordkey::SetCostForTesting(std::nullopt);
    }

    std::printf("fuzz_seeds: %d seeds in %s\n", g_count, g_root.c_str());
    return 0;
}
