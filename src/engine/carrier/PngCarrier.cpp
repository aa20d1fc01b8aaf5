#include "engine/carrier/PngCarrier.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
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
constexpr uint64_t kFirstAfterIhdr = kHeadBytes + 4;

const char kNotPng[] = "The selected file is not a PNG picture";

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

OutputOutcome OutputFailed(const std::string& why) {
    OutputOutcome o;
    o.ok = false;
    o.message = why;
    return o;
}

std::string Damaged(const std::string& why) { return "The selected PNG picture is damaged (" + why + ")"; }

// ---------------------------------------------------------------- memory

// Everything libpng and its zlib streams allocate for one read (or one read
// and write) is counted against one budget, so that no chunk, however it is
// crafted, makes a read cost more than that.
struct Budget {
    size_t used = 0;
};
constexpr size_t kAllocHeader = alignof(std::max_align_t);

png_voidp Allocate(png_structp png, png_alloc_size_t n) {
    auto* budget = static_cast<Budget*>(png_get_mem_ptr(png));
    if (!budget || n > PngCarrier::kMemoryBudget - budget->used) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(n + kAllocHeader));
    if (!p) return nullptr;
    const size_t size = n;
    std::memcpy(p, &size, sizeof size);
    budget->used += size;
    return p + kAllocHeader;
}

void Release(png_structp png, png_voidp ptr) {
    if (!ptr) return;
    auto* p = static_cast<unsigned char*>(ptr) - kAllocHeader;
    size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    if (auto* budget = static_cast<Budget*>(png_get_mem_ptr(png))) budget->used -= size;
    std::free(p);
}

// ---------------------------------------------------------------- I/O

// Where libpng's reading and writing go: the carrier through pread, the
// output through OutputFile, with the carrier's other chunks spliced in as
// raw bytes. Errors end in a longjmp back to the caller's setjmp, so the
// functions that call libpng hold no object with a destructor.
struct Io {
    int fd = -1;
    uint64_t pos = 0;
    uint64_t size = 0;
    bool readFailed = false;   // an I/O error, not damage
    char error[160] = {};

    // Writing: the chunks to splice in before the first IDAT and before IEND.
    OutputFile* out = nullptr;
    const PngLayout* chunks = nullptr;
    uint8_t* copyBuffer = nullptr;
    size_t copyBytes = 0;
    uint64_t signatureLeft = 8, bodyLeft = 0;
    uint8_t header[8] = {};
    size_t headerFill = 0;
    bool beforeDone = false, afterDone = false;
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

void Emit(png_structp png, Io* io, const uint8_t* data, size_t n) {
    if (OutputOutcome o = io->out->Write(data, n); !o) {
        std::snprintf(io->error, sizeof io->error, "%s", o.message.c_str());
        png_error(png, io->error);
    }
}

void Splice(png_structp png, Io* io, uint64_t from, uint64_t to) {
    const std::string why = CopyKeptPngChunks(io->fd, io->size, from, to, *io->out, io->copyBuffer, io->copyBytes);
    if (!why.empty()) {
        std::snprintf(io->error, sizeof io->error, "%s", why.c_str());
        png_error(png, io->error);
    }
}

// libpng writes the signature, IHDR, the IDAT chunks and IEND; the carrier's
// kept chunks go in before the first IDAT and before IEND, in their order.
void WriteToOutput(png_structp png, png_bytep data, size_t n) {
    auto* io = static_cast<Io*>(png_get_io_ptr(png));
    while (n > 0) {
        uint64_t* passing = io->signatureLeft ? &io->signatureLeft : io->bodyLeft ? &io->bodyLeft : nullptr;
        if (passing) {
            const size_t take = size_t(std::min<uint64_t>(n, *passing));
            Emit(png, io, data, take);
            *passing -= take;
            data += take;
            n -= take;
            continue;
        }
        const size_t take = std::min(n, sizeof io->header - io->headerFill);
        std::memcpy(io->header + io->headerFill, data, take);
        io->headerFill += take;
        data += take;
        n -= take;
        if (io->headerFill < sizeof io->header) continue;
        io->headerFill = 0;
        if (!io->beforeDone && std::memcmp(io->header + 4, "IDAT", 4) == 0) {
            io->beforeDone = true;
            Splice(png, io, kFirstAfterIhdr, io->chunks->firstIdat);
        }
        if (!io->afterDone && std::memcmp(io->header + 4, "IEND", 4) == 0) {
            io->afterDone = true;
            Splice(png, io, io->chunks->afterIdat, io->chunks->iend);
        }
        Emit(png, io, io->header, sizeof io->header);
        io->bodyLeft = uint64_t(Be32(io->header)) + 4;   // and the CRC
    }
}

void FlushOutput(png_structp) {}

// ---------------------------------------------------------------- header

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
    if (Channels(h.colorType) == 0) return Damaged("colour type " + std::to_string(h.colorType));
    if (h.bitDepth != 8)
        return "The PNG picture has " + std::to_string(h.bitDepth) +
               "-bit samples; hiding needs 8-bit gray, gray+alpha, RGB or RGBA pixels.";
    if (h.interlace != PNG_INTERLACE_NONE)
        return "The PNG picture is interlaced (Adam7); hiding needs a picture stored row after row.";
    return {};
}

// Every reader decodes the pixels and nothing else: text, profiles and
// unknown chunks are skipped without being inflated or kept (libpng still
// reads tRNS, which says which pixels are transparent).
void LimitReader(png_structp png, Io& io) {
    png_set_user_limits(png, PngCarrier::kMaxSide, PngCarrier::kMaxSide);
    png_set_chunk_cache_max(png, 1);
    png_set_chunk_malloc_max(png, 1u << 20);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, &io, ReadFromFd);
}

}  // namespace

// ---------------------------------------------------------------- samples

size_t PngCarrier::RowSamples::Gather(const uint8_t* row, uint8_t* out) const {
    size_t n = 0;
    for (uint32_t x = 0; x < width; ++x, row += channels) {
        bool nearKey = keyed;
        for (int c = 0; nearKey && c < colours; ++c) nearKey = (row[c] | 1) == (key[c] | 1);
        if (nearKey) continue;
        for (int c = 0; c < colours; ++c) out[n++] = row[c];
    }
    return n;
}

void PngCarrier::RowSamples::Scatter(uint8_t* row, const uint8_t* in) const {
    for (uint32_t x = 0; x < width; ++x, row += channels) {
        bool nearKey = keyed;
        for (int c = 0; nearKey && c < colours; ++c) nearKey = (row[c] | 1) == (key[c] | 1);
        if (nearKey) continue;
        for (int c = 0; c < colours; ++c) row[c] = *in++;
    }
}

// With a colour key k, a pixel whose colours all lie within 2 of k's may be
// drawn transparent by a reader that rounds, so a pixel is used only when
// some colour lies 3 or more from k's; then no change may bring that colour
// below 3 (one at exactly 3 moves only away), nor leave a colour at a range
// end within 3 of k's, which the reader would count unusable. Without a key
// only alpha is left out.
void PngCarrier::RowSamples::Uses(const uint8_t* row, uint8_t* uses) const {
    for (uint32_t x = 0; x < width; ++x, row += channels, uses += channels) {
        for (int c = colours; c < channels; ++c) uses[c] = kUnusable;
        bool far = !keyed;
        for (int c = 0; !far && c < colours; ++c) far = std::abs(int(row[c]) - int(key[c])) >= 3;
        if (!far) {
            for (int c = 0; c < colours; ++c) uses[c] = kUnusable;
            continue;
        }
        for (int c = 0; c < colours; ++c) {
            if (!keyed) {
                uses[c] = kFree;
                continue;
            }
            const int s = row[c], k = key[c], d = s - k;
            const auto nearKey = [k](int v) { return std::abs(v - k) <= 3; };
            if ((s == 0 || s == 255) && std::abs(d) <= 3) {
                uses[c] = kUnusable;
                continue;
            }
            const bool up = s < 255 && d != -3 && !(s == 254 && nearKey(255));
            const bool down = s > 0 && d != 3 && !(s == 1 && nearKey(0));
            uses[c] = up && down ? kFree : up ? kUpOnly : down ? kDownOnly : kUnusable;
        }
    }
}

// A libpng reader positioned after a number of rows, with the data-area
// samples of the last row read.
struct PngCarrier::Decoder {
    Budget budget;
    Io io;
    png_structp png = nullptr;
    png_infop info = nullptr;
    struct stat identity {};      // the file it reads, to notice another one
    uint64_t rowsRead = 0;
    uint64_t rowStart = 0;        // data-area offset of rowData[0]
    std::vector<uint8_t> row, rowData;

    ~Decoder() {
        if (png) png_destroy_read_struct(&png, &info, nullptr);
    }

    // Creates the reader and reads up to the first row. False with io.error.
    bool Open(int fd, uint64_t fileSize, size_t rowBytes) {
        io.fd = fd;
        io.size = fileSize;
        row.resize(rowBytes);
        rowData.reserve(rowBytes);
        png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &io, OnError, OnWarning, &budget, Allocate, Release);
        if (!png) return false;
        info = png_create_info_struct(png);
        if (!info) return false;
        return Start();
    }

    bool Start() {
        if (setjmp(png_jmpbuf(png))) return false;
        LimitReader(png, io);
        png_read_info(png, info);
        return true;
    }

    // Reads the next row and gathers its data-area samples.
    bool NextRow(const RowSamples& s) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_row(png, row.data(), nullptr);
        ++rowsRead;
        rowStart += rowData.size();
        rowData.resize(row.size());
        rowData.resize(s.Gather(row.data(), rowData.data()));
        return true;
    }

    // Reads what follows the last row, to IEND.
    bool End() {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_end(png, nullptr);
        return true;
    }
};

PngCarrier::PngCarrier() = default;
PngCarrier::~PngCarrier() {
    if (fd_ >= 0) ::close(fd_);
}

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
    if (!d->Open(fd, fileSize, size_t(rowBytes)))
        return Outcome::Failed(Damaged(d->io.error[0] ? d->io.error : "unreadable header"));
    // libpng has read the same header; it must agree with what was checked.
    if (png_get_image_width(d->png, d->info) != h.width || png_get_image_height(d->png, d->info) != h.height ||
        png_get_rowbytes(d->png, d->info) != rowBytes)
        return Outcome::Failed(Damaged("inconsistent header"));
    RowSamples s;
    s.width = h.width;
    s.height = h.height;
    s.channels = Channels(h.colorType);
    s.colours = (h.colorType & PNG_COLOR_MASK_ALPHA) ? s.channels - 1 : s.channels;
    png_color_16p key = nullptr;
    if (!(h.colorType & PNG_COLOR_MASK_ALPHA) && png_get_tRNS(d->png, d->info, nullptr, nullptr, &key) && key) {
        s.keyed = true;
        if (h.colorType == PNG_COLOR_TYPE_GRAY) {
            s.key[0] = key->gray;
        } else {
            s.key[0] = key->red;
            s.key[1] = key->green;
            s.key[2] = key->blue;
        }
    }
    d.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    fileSize_ = fileSize;
    layout_ = s;
    chunks_ = WalkPngChunks(fd, fileSize);
    measured_ = false;
    decoder_.reset();
    samples_ = uint64_t(s.width) * uint64_t(s.colours) * s.height;
    // Which pixels match the key is known only from all of them.
    if (s.keyed) {
        uint64_t usable = 0;
        if (fd_ < 0) return Outcome::Failed(Damaged(std::strerror(errno)));
        if (std::string why = Measure(usable); !why.empty()) return Outcome::Failed(Damaged(why));
        samples_ = usable;
    }
    return {};
}

std::string PngCarrier::Measure(uint64_t& usable) const {
    usable = 0;
    if (!measured_) {
        measured_ = true;
        measureFailure_.clear();
        Decoder d;
        if (fd_ < 0) {
            measureFailure_ = std::strerror(EBADF);
        } else if (!chunks_.damage.empty()) {
            measureFailure_ = chunks_.damage;
        } else if (!d.Open(fd_, fileSize_, layout_.RowBytes())) {
            measureFailure_ = d.io.error[0] ? d.io.error : "unreadable header";
        } else {
            uint64_t count = 0;
            for (uint32_t y = 0; y < layout_.height && measureFailure_.empty(); ++y) {
                if (!d.NextRow(layout_)) measureFailure_ = d.io.error[0] ? d.io.error : "unreadable pixels";
                count += d.rowData.size();
            }
            if (measureFailure_.empty() && !d.End()) measureFailure_ = d.io.error[0] ? d.io.error : "unreadable end";
            measuredSamples_ = count;
        }
    }
    usable = measuredSamples_;
    return measureFailure_;
}

SampleLayout PngCarrier::Samples() const {
    SampleLayout l;
    if (layout_.keyed || layout_.colours <= 0) return l;
    l.bytesPerSample = 1;
    l.channels = uint32_t(layout_.colours);
    l.width = layout_.width;
    l.rows = layout_.height;
    l.rowStride = uint64_t(layout_.width) * uint64_t(layout_.colours);
    return l;
}

// A compressed picture holds as many bits as it has samples, not bytes.
Outcome PngCarrier::Capacity(int fd, uint64_t fileSize, uint64_t& bits) {
    bits = 0;
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpenCarrier));
    Outcome o = ReadHeader(fd, fileSize);
    if (o) bits = uint64_t(DeclaredSize());
    return o;
}

Outcome PngCarrier::CheckHideable() const {
    if (chunks_.animated)
        return Outcome::Failed("The PNG picture is animated; hiding would keep only its first frame, so it "
                               "cannot be used.");
    uint64_t usable = 0;
    if (std::string why = Measure(usable); !why.empty()) return Outcome::Failed(Damaged(why));
    return {};
}

bool PngCarrier::HoldsData(uint64_t, uint64_t bytes) const { return bytes <= samples_; }

int64_t PngCarrier::ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) {
    if (offset >= samples_ || n == 0) return 0;
    n = size_t(std::min<uint64_t>(n, samples_ - offset));
    struct stat now {};
    if (::fstat(fd, &now) != 0) return -1;
    // Rows are decoded in order; going back, or to another file, starts again.
    const bool same = decoder_ && decoder_->io.fd == fd && decoder_->identity.st_ino == now.st_ino &&
                      decoder_->identity.st_dev == now.st_dev && decoder_->identity.st_size == now.st_size &&
                      decoder_->identity.st_mtim.tv_sec == now.st_mtim.tv_sec &&
                      decoder_->identity.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
    if (!same || decoder_->rowStart > offset) {
        decoder_ = std::make_unique<Decoder>();
        decoder_->identity = now;
        if (!decoder_->Open(fd, uint64_t(now.st_size), layout_.RowBytes())) {
            const bool ioError = decoder_->io.readFailed;
            decoder_.reset();
            return ioError ? -1 : 0;
        }
    }
    size_t done = 0;
    while (done < n) {
        const uint64_t at = offset + done;
        while (decoder_->rowsRead == 0 || at >= decoder_->rowStart + decoder_->rowData.size()) {
            if (decoder_->rowsRead >= layout_.height || !decoder_->NextRow(layout_)) {
                const bool ioError = decoder_->io.readFailed;
                decoder_.reset();
                return ioError && done == 0 ? -1 : int64_t(done);
            }
        }
        const size_t inRow = size_t(at - decoder_->rowStart);
        const size_t take = std::min(n - done, decoder_->rowData.size() - inRow);
        std::memcpy(out + done, decoder_->rowData.data() + inRow, take);
        done += take;
    }
    return int64_t(done);
}

namespace {

// The output: the carrier's rows decoded one by one, the hidden bits put in
// their data-area samples, and encoded again with the same header; the
// carrier's kept chunks are copied around the pixels as they are. Holds no
// object with a destructor (longjmp).
struct Transcode {
    Budget budget;
    Io in, out;
    png_structp r = nullptr, w = nullptr;
    png_infop rInfo = nullptr, wInfo = nullptr;
    const PngCarrier::RowSamples* samples = nullptr;
    uint8_t* row = nullptr;
    uint8_t* data = nullptr;   // a row's data-area samples
    const Carrier::Spread* spread = nullptr;
    bool fullRows = false;   // spread gets every sample of a row
};

bool Run(Transcode& t) {
    if (setjmp(png_jmpbuf(t.r))) return false;
    if (setjmp(png_jmpbuf(t.w))) return false;
    LimitReader(t.r, t.in);
    png_read_info(t.r, t.rInfo);
    png_uint_32 width = 0, height = 0;
    int depth = 0, color = 0, interlace = 0, compression = 0, filter = 0;
    png_get_IHDR(t.r, t.rInfo, &width, &height, &depth, &color, &interlace, &compression, &filter);
    const PngCarrier::RowSamples& s = *t.samples;
    if (width != s.width || height != s.height || png_get_rowbytes(t.r, t.rInfo) != s.RowBytes())
        png_error(t.r, "the picture changed");
    png_set_write_fn(t.w, &t.out, WriteToOutput, FlushOutput);
    png_set_IHDR(t.w, t.wInfo, width, height, depth, color, interlace, compression, filter);
    png_write_info(t.w, t.wInfo);
    // Every sample carries a bit, or the stealth layout takes whole rows.
    const bool whole = t.fullRows || (!s.keyed && s.colours == s.channels);
    uint64_t at = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(t.r, t.row, nullptr);
        if (whole) {
            (*t.spread)(t.row, at, s.RowBytes());
            at += s.RowBytes();
        } else {
            const size_t n = s.Gather(t.row, t.data);
            (*t.spread)(t.data, at, n);
            s.Scatter(t.row, t.data);
            at += n;
        }
        png_write_row(t.w, t.row);
        if (y % 64 == 63) PumpMessage();
    }
    png_read_end(t.r, nullptr);
    png_write_end(t.w, nullptr);
    return true;
}

}  // namespace

OutputOutcome PngCarrier::Transcoded(OutputFile& out, int fd, const Spread& spread, bool fullRows) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return OutputFailed(std::strerror(errno));
    if (!chunks_.complete || uint64_t(st.st_size) != fileSize_) return OutputFailed("the picture changed");
    std::vector<uint8_t> row(layout_.RowBytes()), data(layout_.RowBytes()), copy(64 * 1024);
    Transcode t;
    t.in.fd = fd;
    t.in.size = uint64_t(st.st_size);
    t.out.out = &out;
    t.out.fd = fd;
    t.out.size = uint64_t(st.st_size);
    t.out.chunks = &chunks_;
    t.out.copyBuffer = copy.data();
    t.out.copyBytes = copy.size();
    t.samples = &layout_;
    t.row = row.data();
    t.data = data.data();
    t.spread = &spread;
    t.fullRows = fullRows;
    t.r = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &t.in, OnError, OnWarning, &t.budget, Allocate, Release);
    t.w = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &t.out, OnError, OnWarning, &t.budget, Allocate, Release);
    if (t.r) t.rInfo = png_create_info_struct(t.r);
    if (t.w) t.wInfo = png_create_info_struct(t.w);
    const bool ok = t.r && t.w && t.rInfo && t.wInfo && Run(t);
    const std::string why = t.out.error[0]  ? std::string(t.out.error)
                            : t.in.error[0] ? "the carrier could not be read again (" + std::string(t.in.error) + ")"
                                            : std::string("out of memory");
    if (t.w) png_destroy_write_struct(&t.w, &t.wInfo);
    if (t.r) png_destroy_read_struct(&t.r, &t.rInfo, nullptr);
    if (!ok) return OutputFailed(why);
    return {};
}


OutputOutcome PngCarrier::WriteCarrier(OutputFile& out, int fd, const Spread& spread) {
    return Transcoded(out, fd, spread, false);
}

std::string PngCarrier::StealthProblem() const {
    if (Outcome o = CheckHideable(); !o) return o.message;
    return {};
}

// Whole rows: every channel of every pixel, alpha last.
SampleLayout PngCarrier::StealthShape() const {
    SampleLayout l;
    if (layout_.channels <= 0) return l;
    l.bytesPerSample = 1;
    l.channels = uint32_t(layout_.channels);
    l.alphaChannel = layout_.colours < layout_.channels ? layout_.colours : -1;
    l.width = layout_.width;
    l.rows = layout_.height;
    l.rowStride = layout_.RowBytes();
    return l;
}

Outcome PngCarrier::CountStealth(int fd, uint64_t& usable) {
    usable = 0;
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    if (!layout_.keyed) {
        usable = uint64_t(layout_.width) * uint64_t(layout_.colours) * layout_.height;
        return {};
    }
    // Which pixels are usable depends on their colours: one pass to count.
    uint64_t n = 0;
    Outcome o = ReadStealth(fd, [&n](const int32_t*, const uint8_t* uses, size_t count) {
        for (size_t i = 0; i < count; ++i) n += uses[i] != kUnusable;
        return true;
    });
    if (o) usable = n;
    return o;
}

Outcome PngCarrier::ReadStealth(int fd, const SampleSink& sink) {
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Outcome::Failed(ErrnoText(kCannotOpenCarrier));
    Decoder d;
    if (!d.Open(fd, uint64_t(st.st_size), layout_.RowBytes()))
        return Outcome::Failed(Damaged(d.io.error[0] ? d.io.error : "unreadable header"));
    const size_t n = layout_.RowBytes();
    std::vector<int32_t> values(n);
    std::vector<uint8_t> uses(n);
    for (uint32_t y = 0; y < layout_.height; ++y) {
        if (!d.NextRow(layout_)) return Outcome::Failed(Damaged(d.io.error[0] ? d.io.error : "unreadable pixels"));
        std::copy(d.row.begin(), d.row.end(), values.begin());
        layout_.Uses(d.row.data(), uses.data());
        if (!sink(values.data(), uses.data(), n)) return {};
    }
    return {};
}

OutputOutcome PngCarrier::WriteStealth(OutputFile& out, int fd, const SampleEdit& edit) {
    if (std::string why = StealthProblem(); !why.empty()) return OutputFailed(why);
    std::vector<int32_t> values(layout_.RowBytes());
    const Spread rows = [&](uint8_t* row, uint64_t start, size_t n) {
        std::copy(row, row + n, values.begin());
        edit(values.data(), start, n);
        for (size_t i = 0; i < n; ++i) row[i] = uint8_t(values[i]);
    };
    return Transcoded(out, fd, rows, true);
}

}  // namespace tovi
