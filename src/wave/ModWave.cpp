#include "wave/ModWave.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/MsgBox.h"
#include "core/PosixIo.h"
#include "core/Riff.h"

namespace tovi {

namespace ModWave {

WaveReader& Shared() {
    static WaveReader reader;
    return reader;
}

WAVEFORMATEX& WaveFormat = Shared().WaveFormat;
uint32_t& DataLength = Shared().DataLength;
int64_t& SampleCount = Shared().SampleCount;
int64_t& DrawFrom = Shared().DrawFrom;
int64_t& DrawTo = Shared().DrawTo;
bool& WaveLoaded = Shared().WaveLoaded;

}  // namespace ModWave

namespace {

void Say(const std::string& text) { ShowMessageBox(kWaveMsgTitle, text, MsgIcon::None); }

// The numbers the Windows multimedia file functions report, so messages read as users know them.
int MmioError(int err) {
    constexpr int kBase = 256;
    switch (err) {
    case ENOENT: return kBase + 1;        // file not found
    case ENOMEM: return kBase + 2;        // out of memory
    case ENOTDIR: return kBase + 11;      // path not found
    case EACCES:
    case EPERM:
    case EISDIR: return kBase + 12;       // access denied
    default: return kBase + 3;            // cannot open
    }
}

void DecodeFormat(const uint8_t* b, WAVEFORMATEX& format) {
    format.wFormatTag = Le16(b);
    format.nChannels = Le16(b + 2);
    format.nSamplesPerSec = Le32(b + 4);
    format.nAvgBytesPerSec = Le32(b + 8);
    format.nBlockAlign = Le16(b + 12);
    format.wBitsPerSample = Le16(b + 14);
    format.cbSize = Le16(b + 16);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Start of frame Index when `need` bytes from it lie inside the sample data;
// otherwise the start of the last frame that does; -1 when none does.
int64_t WaveReader::FrameStart(int64_t Index, int need) const {
    const int64_t size = dataSize_;
    const int64_t align = WaveFormat.nBlockAlign;
    if (size < need) return -1;
    if (align == 0) return 0;
    const int64_t last = (size - need) / align;
    if (Index < 0) Index = 0;
    if (Index > last) Index = last;
    return Index * align;
}

// n sample bytes from `at`; bytes the file no longer has (it shrank after
// the load) read as zero, as bytes missing at the load did.
void WaveReader::Sample(int64_t at, uint8_t* dst, size_t n) const {
    std::memset(dst, 0, n);
    (void)ReadAt(sound_, dst, n, dataOffset_ + uint64_t(at));
}

void WaveReader::Release() {
    if (sound_ >= 0) ::close(sound_);
    sound_ = -1;
    dataSize_ = 0;
}

void WaveReader::OpenWaveFile(const std::string& FileName) {
    WaveLoaded = false;
    if (FileName.empty()) {
        Release();
        return;
    }

    // O_NONBLOCK: a FIFO under the chosen name must not hang the open.
    // Only regular files are sounds; anything else cannot be opened as one.
    Fd f{::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    struct stat st {};
    if (f.fd >= 0 && (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(f.fd);
        f.fd = -1;
        errno = err;
    }
    if (f.fd < 0) {
        Say("Error opening input file, rc = " + std::to_string(MmioError(errno)));
        return;
    }

    WaveChunks wave;
    std::string error;
    switch (WalkWaveFd(f.fd, uint64_t(st.st_size), DataSearch::FmtThenData, wave, error)) {
    case WaveWalk::Ok: break;
    case WaveWalk::NotWave: Say("Not a wave file"); return;
    case WaveWalk::NoFormat: Say("Couldn't get format chunk"); return;
    case WaveWalk::NoData: Say("Couldn't get data chunk"); return;
    default: Say(error); return;   // damaged or unreadable: the walker's reason
    }

    // 18 bytes whatever the chunk's size: a 16-byte chunk takes cbSize from the
    // bytes that follow it; bytes past the end of the file keep earlier contents.
    uint8_t raw[18];
    const int64_t got = ReadAt(f.fd, raw, sizeof raw, wave.fmtOffset);
    if (got < 0) {
        Say("Error reading format");
        return;
    }
    std::memcpy(formatBytes_, raw, size_t(got));
    DecodeFormat(formatBytes_, WaveFormat);

    // No frame size, no frames: such a sound cannot be measured or drawn.
    if (WaveFormat.nBlockAlign == 0) {
        Say("Error reading format: the frame size (block align) is 0");
        return;
    }

    // The walker has brought a streamed or cut size back to the end of the file.
    const uint32_t size = uint32_t(std::min<uint64_t>(wave.dataSize, UINT32_MAX));
    Release();
    sound_ = std::exchange(f.fd, -1);
    dataOffset_ = wave.dataOffset;
    dataSize_ = size;
    DataLength = size;
    SampleCount = static_cast<int64_t>(std::nearbyint(double(DataLength) / double(WaveFormat.nBlockAlign)));
    WaveLoaded = true;
}

void WaveReader::ReadStereo16(int64_t Index, double& Left, double& Right) const {
    const int64_t at = FrameStart(Index, 4);
    if (at < 0) {
        Left = Right = 0.0;
        return;
    }
    uint8_t b[4];
    Sample(at, b, sizeof b);
    Left = int16_t(Le16(b)) / 32768.0;
    Right = int16_t(Le16(b + 2)) / 32768.0;
}

void WaveReader::ReadStereo8(int64_t Index, double& Left, double& Right) const {
    const int64_t at = FrameStart(Index, 2);
    if (at < 0) {
        Left = Right = 0.0;
        return;
    }
    uint8_t b[2];
    Sample(at, b, sizeof b);
    Left = (int(b[0]) - 128) / 128.0;
    Right = (int(b[1]) - 128) / 128.0;
}

void WaveReader::ReadMono16(int64_t Index, double& Value) const {
    const int64_t at = FrameStart(Index, 2);
    uint8_t b[2] = {};
    if (at >= 0) Sample(at, b, sizeof b);
    Value = at < 0 ? 0.0 : int16_t(Le16(b)) / 32768.0;
}

void WaveReader::ReadMono8(int64_t Index, double& Value) const {
    const int64_t at = FrameStart(Index, 1);
    uint8_t b = 0;
    if (at >= 0) Sample(at, &b, 1);
    Value = at < 0 ? 0.0 : (int(b) - 128) / 128.0;
}

}  // namespace tovi
