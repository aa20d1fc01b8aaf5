#include "engine/carrier/PngCarrier.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>

#include "core/Module.h"
#include "core/PosixIo.h"

namespace tovi {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate cannot pack more than about 1032 bytes into one; a header claiming
// more samples than that from the file's size is lying.
constexpr uint64_t kMostInflation = 1032;
constexpr size_t kHeadBytes = 8 + 8 + 13;   // signature, IHDR length and type, IHDR body

const char kNotPng[] = "The selected file is not a PNG picture";

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

OutputOutcome OutputFailed(const std::string& why) {
    OutputOutcome o;
    o.ok = false;
    o.message = why;
    return o;
}

std::string Damaged(const char* why) { return std::string("The selected PNG picture is damaged (") + why + ")"; }

// Where libpng's reading and writing go: the carrier through pread, the
// output through OutputFile. Errors end in a longjmp back to the caller's
// setjmp, so the functions that call libpng hold no object with a destructor.
struct Io {
    int fd = -1;
    uint64_t pos = 0;
    uint64_t size = 0;
    bool readFailed = false;   // an I/O error, not damage
    OutputFile* out = nullptr;
    char error[160] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* io = static_cast<Io*>(png_get_error_ptr(png));
    if (io && io->error[0] == '\0') std::snprintf(io->error, sizeof io->error, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadFromFd(png_structp png, png_bytep data, size_t n) {
    auto* io = static_cast<Io*>(png_get_io_ptr(png));
    if (n > io->size - std::min(io->pos, io->size)) png_error(png, "the file ends inside the picture");
    const int64_t got = ReadAt(io->fd, data, n, io->pos);
    if (got != int64_t(n)) {
        if (got < 0) io->readFailed = true;
        png_error(png, got < 0 ? std::strerror(errno) : "the file ends inside the picture");
    }
    io->pos += n;
}

void WriteToOutput(png_structp png, png_bytep data, size_t n) {
    auto* io = static_cast<Io*>(png_get_io_ptr(png));
    if (OutputOutcome o = io->out->Write(data, n); !o) {
        std::snprintf(io->error, sizeof io->error, "%s", o.message.c_str());
        png_error(png, io->error);
    }
}

void FlushOutput(png_structp) {}

// The facts of the header, read from its bytes before libpng is asked to
// allocate anything for the picture.
struct Ihdr {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
};

std::string ReadIhdr(int fd, uint64_t fileSize, Ihdr& h) {
    uint8_t b[kHeadBytes];
    if (fileSize < kHeadBytes || ReadAt(fd, b, sizeof b, 0) != int64_t(sizeof b) ||
        std::memcmp(b, kSignature, sizeof kSignature) != 0)
        return kNotPng;
    if (std::memcmp(b + 12, "IHDR", 4) != 0 || Be32(b + 8) != 13) return Damaged("no IHDR chunk first");
    h.width = Be32(b + 16);
    h.height = Be32(b + 20);
    h.bitDepth = b[24];
    h.colorType = b[25];
    h.interlace = b[28];
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu)
        return Damaged("its width or height is zero or out of range");
    return {};
}

int Channels(int colorType) {
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 0;
    }
}

// Why the picture is not one whose samples hiding may change: only 8-bit
// gray, gray+alpha, RGB and RGBA rows stored one after the other are.
std::string LayoutProblem(const Ihdr& h) {
    if (h.colorType == PNG_COLOR_TYPE_PALETTE)
        return "The PNG picture uses a colour palette; hiding needs 8-bit gray, gray+alpha, RGB or RGBA pixels.";
    if (Channels(h.colorType) == 0)
        return Damaged(("colour type " + std::to_string(h.colorType)).c_str());
    if (h.bitDepth != 8)
        return "The PNG picture has " + std::to_string(h.bitDepth) +
               "-bit samples; hiding needs 8-bit gray, gray+alpha, RGB or RGBA pixels.";
    if (h.interlace != PNG_INTERLACE_NONE)
        return "The PNG picture is interlaced (Adam7); hiding needs a picture stored row after row.";
    return {};
}

void SameAncillary(png_structp r, png_infop from, png_structp w, png_infop to) {
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(r, from, &text, &count) > 0) png_set_text(w, to, text, count);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    if (png_get_iCCP(r, from, &name, &compression, &profile, &profileLen))
        png_set_iCCP(w, to, name, compression, profile, profileLen);
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(r, from, &resX, &resY, &unit)) png_set_pHYs(w, to, resX, resY, unit);
    int intent = 0;
    if (png_get_sRGB(r, from, &intent)) png_set_sRGB(w, to, intent);
    png_fixed_point gamma = 0;
    if (png_get_gAMA_fixed(r, from, &gamma)) png_set_gAMA_fixed(w, to, gamma);
    png_fixed_point wx, wy, rx, ry, gx, gy, bx, by;
    if (png_get_cHRM_fixed(r, from, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by))
        png_set_cHRM_fixed(w, to, wx, wy, rx, ry, gx, gy, bx, by);
    png_color_8p sig = nullptr;
    if (png_get_sBIT(r, from, &sig)) png_set_sBIT(w, to, sig);
    png_color_16p background = nullptr;
    if (png_get_bKGD(r, from, &background)) png_set_bKGD(w, to, background);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(r, from, &alpha, &alphaCount, &key)) png_set_tRNS(w, to, alpha, alphaCount, key);
    png_bytep exif = nullptr;
    png_uint_32 exifLen = 0;
    if (png_get_eXIf_1(r, from, &exifLen, &exif)) png_set_eXIf_1(w, to, exifLen, exif);
}

}  // namespace

// A libpng reader positioned after a number of rows, with the last row read.
struct PngCarrier::Decoder {
    Io io;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop end = nullptr;
    struct stat identity {};      // the file it reads, to notice another one
    uint64_t rowsRead = 0;
    std::vector<uint8_t> row;

    ~Decoder() {
        if (png) png_destroy_read_struct(&png, &info, &end);
    }

    // Creates the reader and reads up to the first row. False with io.error.
    bool Open(int fd, uint64_t fileSize) {
        io.fd = fd;
        io.size = fileSize;
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning);
        if (!png) return false;
        info = png_create_info_struct(png);
        end = png_create_info_struct(png);
        if (!info || !end) return false;
        return Start();
    }

    bool Start() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_set_user_limits(png, kMaxSide, kMaxSide);
        png_set_chunk_cache_max(png, 1000);
        png_set_chunk_malloc_max(png, 8u << 20);
        png_set_read_fn(png, &io, ReadFromFd);
        png_read_info(png, info);
        return true;
    }

    // Reads the next row into `row`.
    bool NextRow() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_row(png, row.data(), nullptr);
        ++rowsRead;
        return true;
    }
};

PngCarrier::PngCarrier() = default;
PngCarrier::~PngCarrier() = default;

int32_t PngCarrier::Kind() const { return kCarrierPng; }

Outcome PngCarrier::ReadHeader(int fd, uint64_t fileSize) {
    Ihdr h;
    if (std::string why = ReadIhdr(fd, fileSize, h); !why.empty()) return Outcome::Failed(why);
    if (std::string why = LayoutProblem(h); !why.empty()) return Outcome::Failed(why);
    const uint64_t rowBytes = uint64_t(h.width) * uint64_t(Channels(h.colorType));
    const uint64_t samples = rowBytes * h.height;
    if (h.width > kMaxSide || h.height > kMaxSide || samples > kMaxSamples)
        return Outcome::Failed("The PNG picture claims " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                               " pixels, more than can be taken");
    // Each row also has a filter byte.
    if (samples + h.height > fileSize * kMostInflation)
        return Outcome::Failed(Damaged("its header claims more pixels than the file can hold"));
    auto d = std::make_unique<Decoder>();
    if (!d->Open(fd, fileSize)) return Outcome::Failed(Damaged(d->io.error[0] ? d->io.error : "unreadable header"));
    // libpng has read the same header; it must agree with what was checked.
    if (png_get_image_width(d->png, d->info) != h.width || png_get_image_height(d->png, d->info) != h.height ||
        png_get_rowbytes(d->png, d->info) != rowBytes)
        return Outcome::Failed(Damaged("inconsistent header"));
    fileSize_ = fileSize;
    samples_ = samples;
    rowBytes_ = size_t(rowBytes);
    layout_ = {};
    layout_.bytesPerSample = 1;
    layout_.channels = uint32_t(Channels(h.colorType));
    layout_.alphaChannel = h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 1 : h.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 3 : -1;
    layout_.width = h.width;
    layout_.rows = h.height;
    layout_.rowStride = rowBytes;
    decoder_.reset();
    return {};
}

bool PngCarrier::HoldsData(uint64_t, uint64_t bytes) const { return bytes <= samples_; }

int64_t PngCarrier::ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) {
    if (offset >= samples_ || n == 0) return 0;
    n = size_t(std::min<uint64_t>(n, samples_ - offset));
    struct stat now {};
    if (::fstat(fd, &now) != 0) return -1;
    const uint64_t firstRow = offset / rowBytes_;
    // Rows are decoded in order; going back, or to another file, starts again.
    const bool same = decoder_ && decoder_->io.fd == fd && decoder_->identity.st_ino == now.st_ino &&
                      decoder_->identity.st_dev == now.st_dev && decoder_->identity.st_size == now.st_size &&
                      decoder_->identity.st_mtim.tv_sec == now.st_mtim.tv_sec &&
                      decoder_->identity.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
    if (!same || decoder_->rowsRead > firstRow + 1) {
        decoder_ = std::make_unique<Decoder>();
        decoder_->identity = now;
        decoder_->row.resize(rowBytes_);
        if (!decoder_->Open(fd, uint64_t(now.st_size))) {
            const bool ioError = decoder_->io.readFailed;
            decoder_.reset();
            return ioError ? -1 : 0;
        }
    }
    size_t done = 0;
    while (done < n) {
        const uint64_t at = offset + done;
        const uint64_t rowNo = at / rowBytes_;
        while (decoder_->rowsRead < rowNo + 1)
            if (!decoder_->NextRow()) {
                const bool ioError = decoder_->io.readFailed;
                decoder_.reset();
                return ioError && done == 0 ? -1 : int64_t(done);
            }
        const size_t inRow = size_t(at - rowNo * rowBytes_);
        const size_t take = std::min(n - done, rowBytes_ - inRow);
        std::memcpy(out + done, decoder_->row.data() + inRow, take);
        done += take;
    }
    return int64_t(done);
}

namespace {

// The output: the carrier's rows decoded one by one, the head region's
// samples put in, and encoded again with the same header and the chunks that
// describe the picture. Holds no object with a destructor (longjmp).
struct Transcode {
    Io in, out;
    png_structp r = nullptr, w = nullptr;
    png_infop rInfo = nullptr, rEnd = nullptr, wInfo = nullptr, wEnd = nullptr;
    uint8_t* row = nullptr;
    size_t rowBytes = 0;
    const uint8_t* head = nullptr;
    size_t headBytes = 0;
};

bool Run(Transcode& t) {
    if (setjmp(png_jmpbuf(t.r))) return false;
    if (setjmp(png_jmpbuf(t.w))) return false;
    png_set_user_limits(t.r, PngCarrier::kMaxSide, PngCarrier::kMaxSide);
    png_set_chunk_cache_max(t.r, 1000);
    png_set_chunk_malloc_max(t.r, 8u << 20);
    png_set_read_fn(t.r, &t.in, ReadFromFd);
    png_read_info(t.r, t.rInfo);
    png_uint_32 width = 0, height = 0;
    int depth = 0, color = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(t.r, t.rInfo, &width, &height, &depth, &color, &interlace, &compression, &filter);
    if (png_get_rowbytes(t.r, t.rInfo) != t.rowBytes) png_error(t.r, "the picture changed");
    png_set_write_fn(t.w, &t.out, WriteToOutput, FlushOutput);
    png_set_IHDR(t.w, t.wInfo, width, height, depth, color, interlace, compression, filter);
    SameAncillary(t.r, t.rInfo, t.w, t.wInfo);
    png_write_info(t.w, t.wInfo);
    uint64_t at = 0;
    for (png_uint_32 y = 0; y < height; ++y, at += t.rowBytes) {
        png_read_row(t.r, t.row, nullptr);
        if (at < t.headBytes) {
            const size_t take = size_t(std::min<uint64_t>(t.rowBytes, t.headBytes - at));
            std::memcpy(t.row, t.head + at, take);
        }
        png_write_row(t.w, t.row);
        if (y % 64 == 63) PumpMessage();
    }
    // Text that follows the pixels stays after them.
    png_read_end(t.r, t.rEnd);
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(t.r, t.rEnd, &text, &count) > 0) png_set_text(t.w, t.wEnd, text, count);
    png_write_end(t.w, t.wEnd);
    return true;
}

}  // namespace

OutputOutcome PngCarrier::WriteCarrier(OutputFile& out, int fd, const uint8_t* head, size_t headBytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return OutputFailed(std::strerror(errno));
    std::vector<uint8_t> row(rowBytes_);
    Transcode t;
    t.in.fd = fd;
    t.in.size = uint64_t(st.st_size);
    t.out.out = &out;
    t.row = row.data();
    t.rowBytes = rowBytes_;
    t.head = head;
    t.headBytes = headBytes;
    t.r = png_create_read_struct(PNG_LIBPNG_VER_STRING, &t.in, OnError, OnWarning);
    t.w = png_create_write_struct(PNG_LIBPNG_VER_STRING, &t.out, OnError, OnWarning);
    if (t.r) {
        t.rInfo = png_create_info_struct(t.r);
        t.rEnd = png_create_info_struct(t.r);
    }
    if (t.w) {
        t.wInfo = png_create_info_struct(t.w);
        t.wEnd = png_create_info_struct(t.w);
    }
    const bool ok = t.r && t.w && t.rInfo && t.rEnd && t.wInfo && t.wEnd && Run(t);
    const std::string why = t.out.error[0]  ? std::string(t.out.error)
                            : t.in.error[0] ? "the carrier could not be read again (" + std::string(t.in.error) + ")"
                                            : std::string("out of memory");
    if (t.w) {
        png_destroy_info_struct(t.w, &t.wEnd);
        png_destroy_write_struct(&t.w, &t.wInfo);
    }
    if (t.r) png_destroy_read_struct(&t.r, &t.rInfo, &t.rEnd);
    if (!ok) return OutputFailed(why);
    return {};
}

}  // namespace tovi
