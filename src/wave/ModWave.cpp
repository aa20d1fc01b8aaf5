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
#include "engine/carrier/Riff.h"

namespace tovi::ModWave {

WAVEFORMATEX WaveFormat;
uint32_t DataLength = 0;
int64_t SampleCount = 0;
int64_t DrawFrom = 0;
int64_t DrawTo = 0;
bool WaveLoaded = false;

namespace {

// The loaded sound stays in its file: the view draws a few hundred frames
// of it, so each frame is read where it lies when it is asked for, and a
// sound of any size opens at once in a few kilobytes.
int g_sound = -1;               // the open file of the loaded sound
uint64_t g_dataOffset = 0;      // where its sample data starts
int64_t g_dataSize = 0;         // bytes of sample data there (0: none loaded)
uint8_t g_formatBytes[18] = {};      // WaveFormat as stored

void Say(const std::string& text) { ShowMessageBox(kMsgTitle, text, MsgIcon::None); }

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

void DecodeFormat() {
    const uint8_t* b = g_formatBytes;
    WaveFormat.wFormatTag = Le16(b);
    WaveFormat.nChannels = Le16(b + 2);
    WaveFormat.nSamplesPerSec = Le32(b + 4);
    WaveFormat.nAvgBytesPerSec = Le32(b + 8);
    WaveFormat.nBlockAlign = Le16(b + 12);
    WaveFormat.wBitsPerSample = Le16(b + 14);
    WaveFormat.cbSize = Le16(b + 16);
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Start of frame Index when `need` bytes from it lie inside the sample data;
// otherwise the start of the last frame that does; -1 when none does.
int64_t FrameStart(int64_t Index, int need) {
    const int64_t size = g_dataSize;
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
void Sample(int64_t at, uint8_t* dst, size_t n) {
    std::memset(dst, 0, n);
    (void)ReadAt(g_sound, dst, n, g_dataOffset + uint64_t(at));
}

}  // namespace

void Release() {
    if (g_sound >= 0) ::close(g_sound);
    g_sound = -1;
    g_dataSize = 0;
}

void OpenWaveFile(const std::string& FileName) {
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
    std::memcpy(g_formatBytes, raw, size_t(got));
    DecodeFormat();

    // No frame size, no frames: such a sound cannot be measured or drawn.
    if (WaveFormat.nBlockAlign == 0) {
        Say("Error reading format: the frame size (block align) is 0");
        return;
    }

    // The walker has brought a streamed or cut size back to the end of the file.
    const uint32_t size = uint32_t(std::min<uint64_t>(wave.dataSize, UINT32_MAX));
    Release();
    g_sound = std::exchange(f.fd, -1);
    g_dataOffset = wave.dataOffset;
    g_dataSize = size;
    DataLength = size;
    SampleCount = static_cast<int64_t>(std::nearbyint(double(DataLength) / double(WaveFormat.nBlockAlign)));
    WaveLoaded = true;
}

void ReadStereo16(int64_t Index, double& Left, double& Right) {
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

void ReadStereo8(int64_t Index, double& Left, double& Right) {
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

void ReadMono16(int64_t Index, double& Value) {
    const int64_t at = FrameStart(Index, 2);
    uint8_t b[2] = {};
    if (at >= 0) Sample(at, b, sizeof b);
    Value = at < 0 ? 0.0 : int16_t(Le16(b)) / 32768.0;
}

void ReadMono8(int64_t Index, double& Value) {
    const int64_t at = FrameStart(Index, 1);
    uint8_t b = 0;
    if (at >= 0) Sample(at, &b, 1);
    Value = at < 0 ? 0.0 : (int(b) - 128) / 128.0;
}

}  // namespace tovi::ModWave
