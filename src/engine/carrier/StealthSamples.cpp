// The stealth layout's view of a carrier whose data area is plain samples
// (a bitmap's rows, a sound's frames): the bytes as integer samples, each
// with its use, read and written in large pieces in one pass each.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <vector>

#include "core/PosixIo.h"
#include "engine/carrier/Carrier.h"

namespace tovi {
namespace {

constexpr size_t kPieceBytes = size_t(4) << 20;

OutputOutcome Failed(const std::string& why, int error = 0) { return {.ok = false, .error = error, .message = why}; }

// How the data area's bytes form samples: the rows' bytes, each of them a
// sample of one byte (a picture) or groups of bps bytes (a sound, one row).
struct Form {
    uint32_t bps = 1;
    bool isSigned = false;
    uint64_t rowStride = 0;
    uint64_t regionBytes = 0;          // rows * rowStride
    std::vector<uint8_t> rowUses;      // a picture's pattern, one a byte; empty: all free
    uint64_t usable = 0;
};

Form FormOf(const SampleLayout& l) {
    Form f;
    f.bps = l.bytesPerSample;
    f.isSigned = l.isSigned;
    f.rowStride = l.rowStride;
    f.regionBytes = l.rows * l.rowStride;
    const uint64_t pixelBytes = l.width * l.channels * l.bytesPerSample;
    const bool pattern = l.bytesPerSample == 1 && (l.alphaChannel >= 0 || pixelBytes != l.rowStride);
    if (pattern) {
        // Row padding and alpha (or a bitmap's unused fourth byte) never change.
        f.rowUses.assign(size_t(l.rowStride), kUnusable);
        for (uint64_t i = 0; i < pixelBytes; ++i)
            if (int32_t(i % l.channels) != l.alphaChannel) f.rowUses[size_t(i)] = kFree;
        const uint64_t perRow = uint64_t(std::count(f.rowUses.begin(), f.rowUses.end(), kFree));
        f.usable = perRow * l.rows;
    } else {
        f.usable = l.width * l.channels * l.rows;
    }
    return f;
}

// Piece sizes hold whole samples and, for a patterned picture, whole rows
// where the rows are short, so the pattern starts at a known place.
size_t PieceBytes(const Form& f) {
    size_t n = kPieceBytes - kPieceBytes % f.bps;
    if (!f.rowUses.empty() && f.rowStride <= kPieceBytes) n = size_t(kPieceBytes / f.rowStride * f.rowStride);
    return n;
}

void Decode(const Form& f, const uint8_t* in, int32_t* out, size_t samples) {
    switch (f.bps) {
    case 1:
        for (size_t i = 0; i < samples; ++i) out[i] = in[i];
        break;
    case 2:
        for (size_t i = 0; i < samples; ++i) out[i] = int16_t(uint16_t(in[2 * i] | in[2 * i + 1] << 8));
        break;
    default:
        for (size_t i = 0; i < samples; ++i) {
            const uint32_t v = uint32_t(in[3 * i]) | uint32_t(in[3 * i + 1]) << 8 | uint32_t(in[3 * i + 2]) << 16;
            out[i] = int32_t(v << 8) >> 8;
        }
    }
}

void Encode(const Form& f, const int32_t* in, uint8_t* out, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        for (uint32_t b = 0; b < f.bps; ++b) out[f.bps * i + b] = uint8_t(uint32_t(in[i]) >> (8 * b));
}

// ±1 on a little-endian integer: the low byte, carried or borrowed up; the
// layout never moves a sample past its range's ends.
void Patch(uint8_t* p, uint32_t width, bool up) {
    if (up)
        for (uint32_t b = 0; b < width && ++p[b] == 0; ++b) {}
    else
        for (uint32_t b = 0; b < width && p[b]-- == 0; ++b) {}
}

// What follows the samples (a sound's other chunks, a bitmap's profile)
// goes as it is.
OutputOutcome CopyTail(int fd, uint64_t from, OutputFile& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Failed(std::strerror(errno), errno);
    if (uint64_t(st.st_size) > from && !CopyRange(fd, from, uint64_t(st.st_size) - from, out.Fd()))
        return Failed(std::strerror(errno), errno);
    return {};
}

void Uses(const Form& f, uint64_t start, uint8_t* uses, size_t n) {
    for (size_t i = 0; i < n; ++i) uses[i] = f.rowUses[size_t((start + i) % f.rowStride)];
}

}  // namespace

std::string Carrier::StealthProblem() const {
    const SampleLayout l = Samples();
    if (!l.Known() || l.bytesPerSample > 3 || (l.bytesPerSample > 1 && l.rows != 1))
        return "The stealth layout needs 8-bit pictures (gray, RGB, RGBA) or 8-, 16- or 24-bit PCM sounds; "
               "this carrier's samples are none of them.";
    if (Outcome o = CheckHideable(); !o) return o.message;
    return {};
}

SampleRange Carrier::StealthRange() const {
    const SampleLayout l = Samples();
    if (l.bytesPerSample <= 1) return {0, 255};
    const int32_t half = int32_t(1) << (8 * l.bytesPerSample - 1);
    return {-half, half - 1};
}

Outcome Carrier::CountStealth(int, uint64_t& usable) {
    usable = 0;
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    usable = FormOf(Samples()).usable;
    return {};
}

Outcome Carrier::ReadStealth(int fd, const SampleSink& sink) {
    if (std::string why = StealthProblem(); !why.empty()) return Outcome::Failed(why);
    const Form f = FormOf(Samples());
    const size_t piece = PieceBytes(f);
    std::vector<uint8_t> bytes(piece);
    std::vector<int32_t> values(piece / f.bps);
    std::vector<uint8_t> uses(f.rowUses.empty() ? 0 : piece);
    for (uint64_t at = 0; at < f.regionBytes;) {
        const size_t want = size_t(std::min<uint64_t>(piece, f.regionBytes - at));
        const int64_t got = ReadData(fd, at, bytes.data(), want);
        if (got < 0) return Outcome::Failed(ErrnoText("Cannot read the selected image"));
        if (got != int64_t(want)) return Outcome::Failed("The selected image is shorter than its header states");
        const size_t n = want / f.bps;
        Decode(f, bytes.data(), values.data(), n);
        if (!uses.empty()) Uses(f, at, uses.data(), n);
        if (!sink(values.data(), uses.empty() ? nullptr : uses.data(), n)) return {};
        at += want;
    }
    return {};
}

uint32_t Carrier::StealthByteWidth() const {
    if (Reencodes() || (Kind() != kCarrierBitmap && Kind() != kCarrierWave) || !StealthProblem().empty()) return 0;
    const Form f = FormOf(Samples());
    return f.rowUses.empty() ? f.bps : 0;
}

Outcome Carrier::ReadStealthBytes(int fd, const SampleBytesSink& sink) {
    const uint32_t width = StealthByteWidth();
    if (width == 0) return Outcome::Failed("The stealth layout cannot read this carrier's bytes as samples");
    const Form f = FormOf(Samples());
    const size_t piece = PieceBytes(f);
    auto wantAt = [&](uint64_t at) { return size_t(std::min<uint64_t>(piece, f.regionBytes - at)); };
    struct Read {
        int64_t got = 0;
        int error = 0;
    };
    // A bitmap's or a sound's bytes lie in the file as they are (ReadData is
    // a plain pread): the next piece is read on the other core while the
    // sink works on this one.
    auto readAt = [this, fd, &wantAt](uint64_t at, uint8_t* into) {
        Read r;
        r.got = ReadData(fd, at, into, wantAt(at));
        r.error = r.got < 0 ? errno : 0;
        return r;
    };
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(piece), std::vector<uint8_t>(piece)};
    size_t cur = 0;
    Read r = f.regionBytes ? readAt(0, buffers[0].data()) : Read{};
    for (uint64_t at = 0; at < f.regionBytes;) {
        const size_t want = wantAt(at);
        if (r.got < 0) {
            errno = r.error;
            return Outcome::Failed(ErrnoText("Cannot read the selected image"));
        }
        if (r.got != int64_t(want)) return Outcome::Failed("The selected image is shorter than its header states");
        const uint64_t next = at + want;
        std::future<Read> ahead;
        if (next < f.regionBytes)
            ahead = std::async(std::launch::async, readAt, next, buffers[cur ^ 1].data());
        const bool go = sink(buffers[cur].data(), want / width);
        if (ahead.valid()) r = ahead.get();
        if (!go) return {};
        at = next;
        cur ^= 1;
    }
    return {};
}

OutputOutcome Carrier::WriteStealthBytes(OutputFile& out, int fd, const BytesPush& push, const BytesFinish& finish) {
    const uint32_t width = StealthByteWidth();
    if (width == 0) return Failed("the stealth layout cannot read this carrier's bytes as samples");
    if (OutputOutcome o = WriteHeader(fd, out); !o) return o;
    // held: the samples from index heldAt on that their open block may still change.
    std::vector<uint8_t> held;
    uint64_t heldAt = 0, fed = 0;
    std::vector<uint64_t> changes;
    OutputOutcome wrote;
    auto apply = [&](uint8_t* chunk, uint64_t chunkAt) {
        for (const uint64_t c : changes) {
            const uint64_t at = c >> 1;
            Patch(at >= chunkAt ? chunk + (at - chunkAt) * width : held.data() + (at - heldAt) * width, width, c & 1);
        }
        changes.clear();
    };
    const Outcome read = ReadStealthBytes(fd, [&](uint8_t* bytes, size_t n) {
        const uint64_t settled = push(bytes, n, changes);
        apply(bytes, fed);
        fed += n;
        if (settled <= fed - n) {
            // An open block reaches back past this chunk: keep it all.
            const size_t done = size_t(settled - heldAt) * width;
            wrote = out.Write(held.data(), done);
            held.erase(held.begin(), held.begin() + std::ptrdiff_t(done));
            held.insert(held.end(), bytes, bytes + n * width);
            heldAt = settled;
        } else {
            wrote = out.Write(held.data(), held.size());
            const size_t done = size_t(settled - (fed - n)) * width;
            if (wrote) wrote = out.Write(bytes, done);
            held.assign(bytes + done, bytes + n * width);
            heldAt = settled;
        }
        return bool(wrote);
    });
    if (!wrote) return wrote;
    if (!read) return Failed(read.message);
    if (!finish(changes)) return Failed("the selected image changed after it was read");
    apply(held.data(), heldAt);
    if (OutputOutcome o = out.Write(held.data(), held.size()); !o) return o;
    return CopyTail(fd, DataOffset() + FormOf(Samples()).regionBytes, out);
}

OutputOutcome Carrier::WriteStealth(OutputFile& out, int fd, const SampleEdit& edit) {
    if (std::string why = StealthProblem(); !why.empty()) return Failed(why);
    const Form f = FormOf(Samples());
    if (OutputOutcome o = WriteHeader(fd, out); !o) return o;
    const size_t piece = PieceBytes(f);
    std::vector<uint8_t> bytes(piece);
    std::vector<int32_t> values(piece / f.bps);
    uint64_t first = 0;
    for (uint64_t at = 0; at < f.regionBytes;) {
        const size_t want = size_t(std::min<uint64_t>(piece, f.regionBytes - at));
        const int64_t got = ReadData(fd, at, bytes.data(), want);
        if (got < 0) return Failed(std::strerror(errno), errno);
        if (got != int64_t(want)) return Failed("the selected image changed after it was read");
        const size_t n = want / f.bps;
        Decode(f, bytes.data(), values.data(), n);
        edit(values.data(), first, n);
        Encode(f, values.data(), bytes.data(), n);
        if (OutputOutcome o = out.Write(bytes.data(), want); !o) return o;
        first += n;
        at += want;
    }
    return CopyTail(fd, DataOffset() + f.regionBytes, out);
}

OutputOutcome Carrier::WriteStealthChanges(OutputFile& out, int fd, const std::vector<uint64_t>& changes) {
    size_t next = 0;
    if (Reencodes()) {
        OutputOutcome o = WriteStealth(out, fd, [&](int32_t* values, uint64_t first, size_t n) {
            for (; next < changes.size() && (changes[next] >> 1) < first + n; ++next)
                if ((changes[next] >> 1) >= first) values[(changes[next] >> 1) - first] += (changes[next] & 1) ? 1 : -1;
        });
        if (o && next != changes.size()) o = Failed("the selected image changed after it was read");
        return o;
    }
    if (std::string why = StealthProblem(); !why.empty()) return Failed(why);
    const Form f = FormOf(Samples());
    if (OutputOutcome o = WriteHeader(fd, out); !o) return o;
    const size_t piece = PieceBytes(f);
    std::vector<uint8_t> bytes(piece);
    for (uint64_t at = 0; at < f.regionBytes;) {
        const size_t want = size_t(std::min<uint64_t>(piece, f.regionBytes - at));
        const int64_t got = ReadData(fd, at, bytes.data(), want);
        if (got < 0) return Failed(std::strerror(errno), errno);
        if (got != int64_t(want)) return Failed("the selected image changed after it was read");
        // ±1 on a little-endian integer: the low byte, carried or borrowed
        // up; the layout never moves a sample past its range's ends.
        for (const uint64_t end = at + want; next < changes.size() && (changes[next] >> 1) * f.bps < end; ++next) {
            uint8_t* p = bytes.data() + ((changes[next] >> 1) * f.bps - at);
            if (changes[next] & 1)
                for (uint32_t b = 0; b < f.bps && ++p[b] == 0; ++b) {}
            else
                for (uint32_t b = 0; b < f.bps && p[b]-- == 0; ++b) {}
        }
        if (OutputOutcome o = out.Write(bytes.data(), want); !o) return o;
        at += want;
    }
    if (next != changes.size()) return Failed("the selected image changed after it was read");
    return CopyTail(fd, DataOffset() + f.regionBytes, out);
}

}  // namespace tovi
