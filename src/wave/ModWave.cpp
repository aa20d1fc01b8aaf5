#include "wave/ModWave.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

std::vector<uint8_t> g_sampleData;   // SampleData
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
    const int64_t size = int64_t(g_sampleData.size());
    const int64_t align = WaveFormat.nBlockAlign;
    if (size < need) return -1;
    if (align == 0) return 0;
    const int64_t last = (size - need) / align;
    if (Index < 0) Index = 0;
    if (Index > last) Index = last;
    return Index * align;
}

int16_t S16(int64_t at) { return int16_t(Le16(g_sampleData.data() + at)); }

}  // namespace

void Release() {
    std::vector<uint8_t>().swap(g_sampleData);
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

    // The walker has brought a streamed or cut size back to the end of the
    // file, so the buffer is never larger than the file; memory can still run out.
    const uint32_t size = uint32_t(std::min<uint64_t>(wave.dataSize, UINT32_MAX));
    // Linux grants large allocations it cannot back and ends the process when
    // they are touched; a sound that would take over half the machine's
    // memory is refused up front instead.
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 && uint64_t(size) > uint64_t(pages) * uint64_t(pageSize) / 2) {
        Say("Not enough memory to load the sound");
        return;
    }
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        Say("Not enough memory to load the sound");
        return;
    } catch (const std::length_error&) {
        Say("Not enough memory to load the sound");
        return;
    }
    // A short read, like the original's, is no error: missing bytes stay zero.
    (void)ReadAt(f.fd, buffer.data(), size, wave.dataOffset);
    DataLength = size;
    g_sampleData.swap(buffer);
    SampleCount = static_cast<int64_t>(std::nearbyint(double(DataLength) / double(WaveFormat.nBlockAlign)));
    WaveLoaded = true;
}

void ReadStereo16(int64_t Index, double& Left, double& Right) {
    const int64_t at = FrameStart(Index, 4);
    if (at < 0) {
        Left = Right = 0.0;
        return;
    }
    Left = S16(at) / 32768.0;
    Right = S16(at + 2) / 32768.0;
}

void ReadStereo8(int64_t Index, double& Left, double& Right) {
    const int64_t at = FrameStart(Index, 2);
    if (at < 0) {
        Left = Right = 0.0;
        return;
    }
    Left = (int(g_sampleData[size_t(at)]) - 128) / 128.0;
    Right = (int(g_sampleData[size_t(at + 1)]) - 128) / 128.0;
}

void ReadMono16(int64_t Index, double& Value) {
    const int64_t at = FrameStart(Index, 2);
    Value = at < 0 ? 0.0 : S16(at) / 32768.0;
}

void ReadMono8(int64_t Index, double& Value) {
    const int64_t at = FrameStart(Index, 1);
    Value = at < 0 ? 0.0 : (int(g_sampleData[size_t(at)]) - 128) / 128.0;
}

}  // namespace tovi::ModWave
