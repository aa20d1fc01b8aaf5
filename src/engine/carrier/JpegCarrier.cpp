#include "engine/carrier/JpegCarrier.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/Module.h"
#include "core/PosixIo.h"

namespace tovi {
namespace {

OutputOutcome Failed(const std::string& why) { return {.ok = false, .error = EINVAL, .message = why}; }

}  // namespace

JpegCarrier::JpegCarrier() = default;
JpegCarrier::~JpegCarrier() = default;

int32_t JpegCarrier::Kind() const { return kCarrierJpeg; }

Outcome JpegCarrier::ReadHeader(int fd, uint64_t fileSize) {
    cursor_.reset();
    at_ = 0;
    if (::fstat(fd, &identity_) != 0) return Outcome::Failed(ErrnoText(kCannotOpenCarrier));
    // The coefficients are the data area; they are all read here, within the
    // reader's limits, so that every later step walks them in memory.
    return picture_.Read(fd, fileSize);
}

Outcome JpegCarrier::Capacity(int fd, uint64_t fileSize, uint64_t& bits) {
    bits = 0;
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpenCarrier));
    Outcome o = ReadHeader(fd, fileSize);
    if (o) bits = picture_.UsableCount();
    return o;
}

Outcome JpegCarrier::CheckHideable() const {
    if (!picture_.Loaded()) return Outcome::Failed("No JPEG picture has been read");
    return {};
}

bool JpegCarrier::HoldsData(uint64_t, uint64_t bytes) const { return bytes <= picture_.UsableCount(); }

bool JpegCarrier::SameFile(int fd) const {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && now.st_ino == identity_.st_ino && now.st_dev == identity_.st_dev &&
           now.st_size == identity_.st_size && now.st_mtim.tv_sec == identity_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == identity_.st_mtim.tv_nsec;
}

Outcome JpegCarrier::Follow(int fd) {
    // Another file under the same name (or the carrier changed): its own
    // coefficients, read again under the same limits.
    if (SameFile(fd)) return {};
    struct stat now {};
    if (::fstat(fd, &now) != 0) return Outcome::Failed(ErrnoText("Cannot read the selected image"));
    return ReadHeader(fd, uint64_t(now.st_size));
}

int64_t JpegCarrier::ReadData(int fd, uint64_t offset, uint8_t* out, size_t n) {
    if (!picture_.Loaded()) return 0;
    if (!SameFile(fd)) {
        struct stat now {};
        if (::fstat(fd, &now) != 0) return -1;
        if (!ReadHeader(fd, uint64_t(now.st_size))) return 0;
    }
    const uint64_t usable = picture_.UsableCount();
    if (offset >= usable || n == 0) return 0;
    n = size_t(std::min<uint64_t>(n, usable - offset));
    // The engine reads the area front to back; going back starts again.
    if (!cursor_ || offset < at_) {
        cursor_ = std::make_unique<JpegCoefficients::Cursor>(picture_.Usable());
        at_ = 0;
    }
    while (at_ < offset + 1) {
        cursor_->Next();
        ++at_;
    }
    out[0] = uint8_t(cursor_->Bit());
    for (size_t i = 1; i < n; ++i) {
        cursor_->Next();
        ++at_;
        out[i] = uint8_t(cursor_->Bit());
    }
    return int64_t(n);
}

OutputOutcome JpegCarrier::WriteCarrier(OutputFile& out, int fd, const Spread& spread) {
    if (!picture_.Loaded() || !SameFile(fd)) return Failed("the picture changed");
    cursor_.reset();
    at_ = 0;
    // The bits go through the placement in pieces, as a file's bytes would,
    // and into the coefficients by low-bit replacement; the coefficients go
    // back as they were once written, so that every write starts from the
    // carrier.
    constexpr size_t kPiece = 64 * 1024;
    std::vector<uint8_t> piece(kPiece);
    std::vector<uint64_t> flipped;
    JpegCoefficients::Cursor reader = picture_.Usable();
    JpegCoefficients::Cursor writer = reader;
    const uint64_t usable = picture_.UsableCount();
    for (uint64_t start = 0; start < usable; start += kPiece) {
        const size_t n = size_t(std::min<uint64_t>(kPiece, usable - start));
        for (size_t i = 0; i < n; ++i) {
            reader.Next();
            piece[i] = uint8_t(reader.Bit());
        }
        spread(piece.data(), start, n);
        for (size_t i = 0; i < n; ++i) {
            writer.Next();
            if (writer.Bit() == (piece[i] & 1)) continue;
            writer.SetBit(piece[i] & 1);
            flipped.push_back(start + i);
        }
        PumpMessage();
    }
    OutputOutcome o = picture_.Write(out);
    size_t next = 0;
    uint64_t i = 0;
    for (auto c = picture_.Usable(); next < flipped.size() && c.Next(); ++i)
        if (i == flipped[next]) {
            c.SetBit(c.Bit() ^ 1);
            ++next;
        }
    return o;
}

// ---------------------------------------------------------------- stealth

namespace {

uint8_t UseOf(int v) {
    // A step never makes a usable coefficient unusable: from 2 only up, from
    // -2 only down; from the ends of the range inward.
    if (v == 2 || v == -JpegCoefficients::kMaxMagnitude) return kUpOnly;
    if (v == -2 || v == JpegCoefficients::kMaxMagnitude) return kDownOnly;
    return kFree;
}

constexpr size_t kStealthPiece = size_t(1) << 16;

}  // namespace

std::string JpegCarrier::StealthProblem() const {
    return picture_.Loaded() ? std::string() : std::string("No JPEG picture has been read");
}

StealthSamples JpegCarrier::StealthRange() const {
    return {-JpegCoefficients::kMaxMagnitude, JpegCoefficients::kMaxMagnitude};
}

Outcome JpegCarrier::CountStealth(int fd, uint64_t& usable) {
    usable = 0;
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    if (Outcome o = Follow(fd); !o) return o;
    usable = picture_.UsableCount();
    return {};
}

Outcome JpegCarrier::ReadStealth(int fd, const SampleSink& sink) {
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    if (Outcome o = Follow(fd); !o) return o;
    std::vector<int32_t> values(kStealthPiece);
    std::vector<uint8_t> uses(kStealthPiece);
    size_t n = 0;
    for (auto c = picture_.Usable();;) {
        const bool more = c.Next();
        if (more) {
            values[n] = c.Value();
            uses[n] = UseOf(c.Value());
            ++n;
        }
        if (n == kStealthPiece || (!more && n > 0)) {
            if (!sink(values.data(), uses.data(), n)) return {};
            n = 0;
        }
        if (!more) return {};
    }
}

OutputOutcome JpegCarrier::WriteStealth(OutputFile& out, int fd, const SampleEdit& edit) {
    if (std::string why = StealthProblem(); !why.empty()) return Failed(why);
    if (!SameFile(fd)) return Failed("the picture changed");
    cursor_.reset();
    at_ = 0;
    // Each coefficient steps where the layout moved it; the steps are undone
    // once the picture is written, so that every write starts from the carrier.
    std::vector<int32_t> values(kStealthPiece);
    std::vector<std::pair<uint64_t, int>> stepped;
    JpegCoefficients::Cursor reader = picture_.Usable();
    JpegCoefficients::Cursor writer = reader;
    const uint64_t usable = picture_.UsableCount();
    for (uint64_t first = 0; first < usable; first += kStealthPiece) {
        const size_t n = size_t(std::min<uint64_t>(kStealthPiece, usable - first));
        for (size_t i = 0; i < n; ++i) {
            reader.Next();
            values[i] = reader.Value();
        }
        edit(values.data(), first, n);
        for (size_t i = 0; i < n; ++i) {
            writer.Next();
            const int d = values[i] - writer.Value();
            if (d == 0) continue;
            writer.Step(d);
            stepped.emplace_back(first + i, d > 0 ? 1 : -1);
        }
        PumpMessage();
    }
    OutputOutcome o = picture_.Write(out);
    size_t next = 0;
    uint64_t i = 0;
    for (auto c = picture_.Usable(); next < stepped.size() && c.Next(); ++i)
        if (i == stepped[next].first) c.Step(-stepped[next++].second);
    return o;
}

}  // namespace tovi
