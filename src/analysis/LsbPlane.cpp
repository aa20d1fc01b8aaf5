/*
 * Draws the low bits of a carrier's samples as a one-bit gray PNG. WriteLsbPlane opens and checks
 * the carrier, then wraps its reading in a RowSource that yields the next row at each call and
 * remembers its place. Write limits the height and opens the output, and Encode pulls the rows in
 * order and hands them to libpng. Rows cannot be asked for again or out of order. Errors come back
 * as text in PlaneOutcome, and the output is committed only after the whole PNG is written.
 */
#include "analysis/LsbPlane.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/OutputFile.h"
#include "engine/carrier/Carrier.h"
#include "engine/carrier/CarrierKind.h"
#include "engine/carrier/JpegCoefficients.h"

namespace tovi::analysis {
namespace {

// Fills one row of 0/1 values; false when the carrier could not be read.
using RowSource = std::function<bool(uint8_t* bits)>;

// libpng's state; no object with a destructor lives across its jumps.
struct PngState {
    OutputFile* out = nullptr;
    // Empty until something fails; Write reads it to choose its message.
    char error[256] = {};
    png_structp w = nullptr;
    png_infop info = nullptr;
};

// libpng requires that an error handler not return, so this one jumps back to the setjmp in
// Encode. A message already stored is kept, since it names the first cause.
void OnPngError(png_structp p, png_const_charp message) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(p));
    if (!s->error[0]) std::snprintf(s->error, sizeof s->error, "%s", message);
    png_longjmp(p, 1);
}
// An empty handler keeps libpng from printing its warnings to stderr, as it does by default.
void OnPngWarning(png_structp, png_const_charp) {}
void OnPngWrite(png_structp p, png_bytep data, size_t n) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(p));
    if (const OutputOutcome o = s->out->Write(data, n); !o) {
        std::snprintf(s->error, sizeof s->error, "%s", o.message.c_str());
        png_error(p, "write");
    }
}
// Does nothing, but must be passed: with a null flush function libpng falls back on its own, which
// takes the io pointer for a FILE.
void OnPngFlush(png_structp) {}

// The row buffers belong to the caller, so a jump back to this function skips no vector's
// destructor.
bool Encode(PngState& s, uint32_t width, uint32_t height, const RowSource& rows, uint8_t* bits, uint8_t* packed) {
    // Set before the libpng calls below, any of which may jump here; the second return is nonzero
    // and ends the encoding.
    if (setjmp(png_jmpbuf(s.w))) return false;
    png_set_write_fn(s.w, &s, OnPngWrite, OnPngFlush);
    png_set_IHDR(s.w, s.info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s.w, s.info);
    for (uint32_t y = 0; y < height; ++y) {
        // A source may fill less than a row, as the last one of a strip often does; what it leaves
        // stays black.
        std::memset(bits, 0, width);
        if (!rows(bits)) {
            std::snprintf(s.error, sizeof s.error, "the carrier could not be read");
            return false;
        }
        std::memset(packed, 0, (width + 7) / 8);
        // PNG packs the leftmost pixel into the highest bit: pixel 10 is 0x20 in the second byte.
        for (uint32_t x = 0; x < width; ++x)
            if (bits[x]) packed[x / 8] |= uint8_t(0x80 >> (x % 8));
        png_write_row(s.w, packed);
    }
    png_write_end(s.w, nullptr);
    return true;
}

PlaneOutcome Write(const std::string& out, uint32_t width, uint64_t rows, const RowSource& source) {
    PlaneOutcome r;
    r.width = width;
    r.cut = rows > kMaxRows;
    // The minimum is taken in 64 bits before narrowing, so a huge row count cannot wrap to a small
    // height.
    r.height = uint32_t(std::min<uint64_t>(rows, kMaxRows));
    // PNG has no pictures of zero size, so this is refused before the output is opened.
    if (r.width == 0 || r.height == 0) {
        r.error = "the carrier has no samples";
        return r;
    }
    OutputFile file;
    if (OutputOutcome o = file.Open(out); !o) {
        r.error = o.message;
        return r;
    }
    std::vector<uint8_t> bits(width), packed((width + 7) / 8);
    PngState s;
    s.out = &file;
    s.w = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnPngError, OnPngWarning);
    if (s.w) s.info = png_create_info_struct(s.w);
    const bool ok = s.w && s.info && Encode(s, r.width, r.height, source, bits.data(), packed.data());
    // Runs after success and failure alike, ahead of the returns below.
    if (s.w) png_destroy_write_struct(&s.w, &s.info);
    if (!ok) {
        // Without a message the failure came from creating libpng's structures, not from Encode.
        r.error = s.error[0] ? s.error : "out of memory";
        return r;
    }
    if (OutputOutcome o = file.Commit(); !o) {
        r.error = o.message;
        return r;
    }
    r.ok = true;
    return r;
}

// Closes the descriptor on every way out of WriteLsbPlane. The row sources hold just its number,
// so this object has to live until Write returns.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

PlaneOutcome WriteLsbPlane(const std::string& path, const std::string& out) {
    PlaneOutcome r;
    const int32_t kind = CarrierKindOf(path);
    std::unique_ptr<Carrier> carrier = MakeCarrier(kind);
    if (!carrier) {
        r.error = "not a BMP, PNG, JPEG or WAV carrier";
        return r;
    }
    Fd f;
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the check for a
    // regular file then turns such a pipe away.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        r.error = f.fd < 0 ? std::strerror(errno) : "not a regular file";
        return r;
    }
    // A JPEG goes its own way because its bits come from decoded coefficients, not from bytes at
    // fixed places in the file.
    if (kind == kCarrierJpeg) {
        JpegCoefficients picture;
        if (Outcome o = picture.Read(f.fd, uint64_t(st.st_size)); !o) {
            r.error = o.message;
            return r;
        }
        // Shared because a std::function copies its callable: all copies advance the same cursor,
        // and the lambda need not be mutable.
        auto cursor = std::make_shared<JpegCoefficients::Cursor>(picture.Usable());
        const uint64_t n = picture.UsableCount();
        // The row count is rounded up: 1000 coefficients take 2 rows, the second with 488 bits and
        // 24 black pixels.
        return Write(out, kStripWidth, (n + kStripWidth - 1) / kStripWidth, [cursor](uint8_t* bits) {
            // The width is tested before Next(); the other way round, a coefficient would be
            // consumed and lost at the end of each full row.
            for (uint32_t x = 0; x < kStripWidth && cursor->Next(); ++x) bits[x] = uint8_t(cursor->Bit());
            return true;
        });
    }
    if (Outcome o = carrier->ReadHeader(f.fd, uint64_t(st.st_size)); !o) {
        r.error = o.message;
        return r;
    }
    const SampleLayout l = carrier->Samples();
    if (!l.Known()) {
        r.error = "its data are not plain samples (a packed or coded layout)";
        return r;
    }
    // The last row counts without its padding. With 2 rows of 9 sample bytes and a stride of 12,
    // 21 bytes are enough.
    if (!carrier->HoldsData(uint64_t(st.st_size), l.rowStride * (l.rows - 1) + l.width * l.channels * l.bytesPerSample)) {
        r.error = "the file ends before its samples do";
        return r;
    }
    const uint64_t frameBytes = uint64_t(l.channels) * l.bytesPerSample;
    // A plain pointer, because a unique_ptr cannot go into a copyable std::function. The carrier
    // outlives the call to Write.
    Carrier* c = carrier.get();
    const int fd = f.fd;
    if (l.isSound) {
        // Samples in file order, the low bit in the first (least significant) byte.
        const uint64_t total = l.width * l.channels;
        auto at = std::make_shared<uint64_t>(0);
        auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(kStripWidth) * l.bytesPerSample);
        const uint32_t bps = l.bytesPerSample;
        return Write(out, kStripWidth, (total + kStripWidth - 1) / kStripWidth, [=](uint8_t* bits) {
            // The last row may have fewer samples left than a strip is wide.
            const uint64_t n = std::min<uint64_t>(kStripWidth, total - *at);
            // A short read counts as a failure, which Encode reports as a carrier that could not
            // be read.
            if (c->ReadData(fd, *at * bps, bytes->data(), size_t(n * bps)) != int64_t(n * bps)) return false;
            for (uint64_t i = 0; i < n; ++i) bits[i] = (*bytes)[size_t(i * bps)] & 1;
            *at += n;
            return true;
        });
    }
    // The bound makes the narrowing to 32 bits exact and keeps the width + 7 of the packing from
    // wrapping.
    if (l.width > UINT32_MAX / 2) {
        r.error = "the picture is too wide to draw";
        return r;
    }
    // Rows in file order (a bitmap's bottom row first), the first colour channel.
    auto row = std::make_shared<uint64_t>(0);
    auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(l.width * frameBytes));
    // When alpha comes first, the next channel is drawn, as alpha is no colour.
    const uint32_t channel = l.alphaChannel == 0 ? 1 : 0;
    return Write(out, uint32_t(l.width), l.rows, [=](uint8_t* bits) {
        const size_t n = bytes->size();
        // The offset moves by the stride while the read covers the samples alone, so padding
        // between rows is skipped.
        if (c->ReadData(fd, *row * l.rowStride, bytes->data(), n) != int64_t(n)) return false;
        for (uint64_t x = 0; x < l.width; ++x) bits[x] = (*bytes)[size_t(x * frameBytes + channel * l.bytesPerSample)] & 1;
        ++*row;
        return true;
    });
}

}  // namespace tovi::analysis
