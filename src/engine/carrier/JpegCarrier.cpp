#include "engine/carrier/JpegCarrier.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/Module.h"
#include "core/PosixIo.h"

namespace tovi {
namespace {

OutputOutcome Failed(const std::string& why) { return {.ok = false, .error = EINVAL, .message = why}; }

// The low bit of the magnitude, the sign kept.
int16_t FlipLowBit(int16_t v) { return int16_t(v < 0 ? -((-v) ^ 1) : v ^ 1); }

bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A digest of the whole file, so that a file rewritten within the clock's
// tick with the same size is not taken for the one read before. Reading the
// bytes again costs a few per cent of decoding them. 0 on a read error.
uint64_t Digest(int fd, uint64_t size) {
    std::vector<uint64_t> words(size_t(1) << 17);
    uint64_t h = 0x243F6A8885A308D3u ^ size;
    for (uint64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<uint64_t>(words.size() * 8, size - at));
        std::memset(words.data() + want / 8, 0, words.size() * 8 - want / 8 * 8);
        if (ReadAt(fd, words.data(), want, at) != int64_t(want)) return 0;
        for (size_t i = 0; i < (want + 7) / 8; ++i) h = (h ^ words[i]) * 0x9E3779B97F4A7C15u, h ^= h >> 29;
        at += want;
    }
    return h | 1;
}

// The picture read last and the file it came from. Reading a photograph's
// coefficients is most of the work of every command, which reads the
// carrier more than once (its capacity, then its header to hide or search).
std::mutex g_lastLock;
struct stat g_lastFile {};
uint64_t g_lastDigest = 0;
std::shared_ptr<JpegCoefficients> g_last;

}  // namespace

JpegCarrier::JpegCarrier() : picture_(std::make_shared<JpegCoefficients>()) {}
JpegCarrier::~JpegCarrier() = default;

void JpegCarrier::Offer() {
    if (digest_ == 0) return;
    const std::lock_guard<std::mutex> hold(g_lastLock);
    g_lastFile = identity_;
    g_lastDigest = digest_;
    g_last = picture_;
}

bool JpegCarrier::TakeForWriting(int fd) {
    if (!picture_->Loaded() || !SameFile(fd)) return false;
    {
        const std::lock_guard<std::mutex> hold(g_lastLock);
        if (g_last == picture_) g_last.reset();
        if (picture_.use_count() == 1) return true;
    }
    // Another carrier reads the same coefficients: this one gets its own.
    auto own = std::make_shared<JpegCoefficients>();
    if (!own->Read(fd, uint64_t(identity_.st_size)) || own->UsableCount() != picture_->UsableCount()) return false;
    picture_ = std::move(own);
    return true;
}

int32_t JpegCarrier::Kind() const { return kCarrierJpeg; }

Outcome JpegCarrier::ReadHeader(int fd, uint64_t fileSize) {
    cursor_.reset();
    at_ = 0;
    if (::fstat(fd, &identity_) != 0) return Outcome::Failed(ErrnoText(kCannotOpenCarrier));
    digest_ = uint64_t(identity_.st_size) == fileSize ? Digest(fd, fileSize) : 0;
    {
        const std::lock_guard<std::mutex> hold(g_lastLock);
        if (g_last && digest_ != 0 && digest_ == g_lastDigest && SameIdentity(g_lastFile, identity_)) {
            picture_ = g_last;
            return {};
        }
    }
    // The coefficients are the data area; they are all read here, within the
    // reader's limits, so that every later step walks them in memory.
    picture_ = std::make_shared<JpegCoefficients>();
    Outcome o = picture_->Read(fd, fileSize);
    if (o) Offer();
    return o;
}

Outcome JpegCarrier::Capacity(int fd, uint64_t fileSize, uint64_t& bits) {
    bits = 0;
    if (fd < 0) return Outcome::Failed(ErrnoText(kCannotOpenCarrier));
    Outcome o = ReadHeader(fd, fileSize);
    if (o) bits = picture_->UsableCount();
    return o;
}

Outcome JpegCarrier::CheckHideable() const {
    if (!picture_->Loaded()) return Outcome::Failed("No JPEG picture has been read");
    return {};
}

bool JpegCarrier::HoldsData(uint64_t, uint64_t bytes) const { return bytes <= picture_->UsableCount(); }

bool JpegCarrier::SameFile(int fd) const {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && SameIdentity(now, identity_);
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
    if (!picture_->Loaded()) return 0;
    if (!SameFile(fd)) {
        struct stat now {};
        if (::fstat(fd, &now) != 0) return -1;
        if (!ReadHeader(fd, uint64_t(now.st_size))) return 0;
    }
    const uint64_t usable = picture_->UsableCount();
    if (offset >= usable || n == 0) return 0;
    n = size_t(std::min<uint64_t>(n, usable - offset));
    // The engine reads the area front to back; going back starts again.
    if (!cursor_ || offset < at_) {
        cursor_ = std::make_unique<JpegCoefficients::Cursor>(picture_->Usable());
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
    if (!TakeForWriting(fd)) return Failed("the picture changed");
    cursor_.reset();
    at_ = 0;
    // The bits go through the placement in pieces, as a file's bytes would,
    // and into the coefficients by low-bit replacement (2 and 3, -2 and -3,
    // ... trade places); the coefficients go back as they were once written,
    // so that every write starts from the carrier.
    constexpr size_t kPiece = 64 * 1024;
    std::vector<uint8_t> piece(kPiece);
    std::vector<int16_t*> where(kPiece);
    std::vector<int16_t*> flipped;
    JpegCoefficients::Cursor c = picture_->Usable();
    const uint64_t usable = picture_->UsableCount();
    for (uint64_t start = 0; start < usable; start += kPiece) {
        const size_t n = size_t(std::min<uint64_t>(kPiece, usable - start));
        for (size_t i = 0; i < n; ++i) {
            c.Next();
            piece[i] = uint8_t(c.Bit());
            where[i] = c.Where();
        }
        spread(piece.data(), start, n);
        for (size_t i = 0; i < n; ++i) {
            if ((*where[i] & 1) == (piece[i] & 1)) continue;
            *where[i] = FlipLowBit(*where[i]);
            flipped.push_back(where[i]);
        }
        PumpMessage();
    }
    OutputOutcome o = picture_->Write(out);
    for (int16_t* v : flipped) *v = FlipLowBit(*v);
    Offer();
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
    return picture_->Loaded() ? std::string() : std::string("No JPEG picture has been read");
}

SampleRange JpegCarrier::StealthRange() const {
    return {-JpegCoefficients::kMaxMagnitude, JpegCoefficients::kMaxMagnitude};
}

Outcome JpegCarrier::CountStealth(int fd, uint64_t& usable) {
    usable = 0;
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    if (Outcome o = Follow(fd); !o) return o;
    usable = picture_->UsableCount();
    return {};
}

Outcome JpegCarrier::ReadStealth(int fd, const SampleSink& sink) {
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    if (Outcome o = Follow(fd); !o) return o;
    std::vector<int32_t> values(kStealthPiece);
    std::vector<uint8_t> uses(kStealthPiece);
    size_t n = 0;
    for (auto c = picture_->Usable();;) {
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
    if (!TakeForWriting(fd)) return Failed("the picture changed");
    cursor_.reset();
    at_ = 0;
    // Each coefficient takes the value the layout gave it, a step within its
    // use; the steps are undone once the picture is written, so that every
    // write starts from the carrier.
    std::vector<int32_t> values(kStealthPiece);
    std::vector<int16_t*> where(kStealthPiece);
    std::vector<std::pair<int16_t*, int16_t>> stepped;
    JpegCoefficients::Cursor c = picture_->Usable();
    const uint64_t usable = picture_->UsableCount();
    for (uint64_t first = 0; first < usable; first += kStealthPiece) {
        const size_t n = size_t(std::min<uint64_t>(kStealthPiece, usable - first));
        for (size_t i = 0; i < n; ++i) {
            c.Next();
            values[i] = c.Value();
            where[i] = c.Where();
        }
        edit(values.data(), first, n);
        for (size_t i = 0; i < n; ++i) {
            const int16_t was = *where[i];
            if (values[i] == was) continue;
            // Anything but a step the coefficient's use allows is refused.
            const uint8_t use = UseOf(was);
            const int d = values[i] - was;
            if ((d != 1 && d != -1) || (use == kUpOnly && d < 0) || (use == kDownOnly && d > 0)) {
                for (auto& [v, old] : stepped) *v = old;
                return Failed("the stealth layout asked for a change the picture cannot take");
            }
            stepped.emplace_back(where[i], was);
            *where[i] = int16_t(values[i]);
        }
        PumpMessage();
    }
    OutputOutcome o = picture_->Write(out);
    for (auto& [v, old] : stepped) *v = old;
    Offer();
    return o;
}

// ---------------------------------------------------------------- adaptive stealth

Outcome JpegCarrier::AdaptivePlanes(int fd, std::vector<stealth::JpegPlane>& planes) {
    planes.clear();
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    if (Outcome o = Follow(fd); !o) return o;
    planes = picture_->Planes();
    return {};
}

OutputOutcome JpegCarrier::WriteAdaptive(OutputFile& out, int fd, const std::vector<int32_t>& values) {
    if (std::string why = StealthProblem(); !why.empty()) return Failed(why);
    if (!TakeForWriting(fd)) return Failed("the picture changed");
    cursor_.reset();
    at_ = 0;
    const std::vector<stealth::JpegPlane> planes = picture_->Planes();
    if (values.size() != stealth::JpegSampleCount(planes)) return Failed("the picture changed");
    // The coefficients are this carrier's own since TakeForWriting; the steps
    // are undone once the picture is written, so every write starts from the
    // carrier.
    std::vector<std::pair<int16_t*, int16_t>> stepped;
    auto undo = [&stepped] {
        for (auto& [v, old] : stepped) *v = old;
    };
    uint64_t i = 0;
    for (const stealth::JpegPlane& p : planes)
        for (uint32_t r = 0; r < p.blockRows; ++r) {
            int16_t* row = const_cast<int16_t*>(p.rows[r]);
            for (uint32_t c = 0; c < p.blockCols; ++c)
                for (int k = 1; k < stealth::kBlockCoefficients; ++k, ++i) {
                    int16_t* at = row + size_t(c) * stealth::kBlockCoefficients + k;
                    const int d = values[i] - *at;
                    if (d == 0) continue;
                    // Anything but one step, inward at the range's ends, is refused.
                    if ((d != 1 && d != -1) || (*at <= -stealth::kJpegAcLimit && d < 0) ||
                        (*at >= stealth::kJpegAcLimit && d > 0)) {
                        undo();
                        return Failed("the stealth layout asked for a change the picture cannot take");
                    }
                    stepped.emplace_back(at, *at);
                    *at = int16_t(values[i]);
                }
        }
    PumpMessage();
    OutputOutcome o = picture_->Write(out);
    undo();
    Offer();
    return o;
}

}  // namespace tovi
