#pragma once
// Wave sample reader for display: finds the "data" chunk of a WAV file and
// hands out single samples scaled to -1 .. just below 1, each read from the
// file when asked for (the sound is never loaded whole). Each waveform view
// has a reader of its own; loading a sound replaces that reader's previous
// one. Messages go through the
// message-box seam (tovi::ShowMessageBox). No Qt here.
#include <cstdint>
#include <string>

namespace tovi {

// The first 18 bytes of the "fmt " chunk, as stored (little-endian, no gaps).
struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// One sound and the frames a view draws of it. Each waveform view owns one,
// so two views never read or release each other's sound.
class WaveReader {
public:
    WaveReader() = default;
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;
    ~WaveReader() { Release(); }

    WAVEFORMATEX WaveFormat;
    // Bytes of sound in the "data" chunk: its size field, or up to the end of
    // the file when that field is a streaming placeholder or runs past the end.
    uint32_t DataLength = 0;
    int64_t SampleCount = 0;   // DataLength / nBlockAlign, rounded halves to even
    int64_t DrawFrom = 0;      // frames the view draws (set by the view)
    int64_t DrawTo = 0;
    bool WaveLoaded = false;   // true only after the last load succeeded

    void OpenWaveFile(const std::string& FileName);

    // Frame accessors. A frame that does not lie wholly inside the sample data
    // (the rounded SampleCount can name one more frame than there is) reads as
    // the last whole frame; with no whole frame at all every value is 0.
    void ReadStereo16(int64_t Index, double& Left, double& Right) const;
    void ReadStereo8(int64_t Index, double& Left, double& Right) const;
    void ReadMono16(int64_t Index, double& Value) const;
    void ReadMono8(int64_t Index, double& Value) const;

    // Releases the loaded sound and closes its file (as an empty file name does).
    void Release();

private:
    int64_t FrameStart(int64_t Index, int need) const;
    void Sample(int64_t at, uint8_t* dst, size_t n) const;

    // The sound stays in its file: a view draws a few hundred frames of it,
    // so each frame is read where it lies when it is asked for, and a sound
    // of any size opens at once in a few kilobytes.
    int sound_ = -1;             // the open file of the loaded sound
    uint64_t dataOffset_ = 0;    // where its sample data starts
    int64_t dataSize_ = 0;       // bytes of sample data there (0: none loaded)
    uint8_t formatBytes_[18] = {};   // WaveFormat as stored
};

// Title of the reader's message boxes.
inline constexpr const char* kWaveMsgTitle = "Tovi Steganography";

// The module's own reader, for callers that keep no reader of their own.
namespace ModWave {

WaveReader& Shared();

extern WAVEFORMATEX& WaveFormat;
extern uint32_t& DataLength;
extern int64_t& SampleCount;
extern int64_t& DrawFrom;
extern int64_t& DrawTo;
extern bool& WaveLoaded;

inline constexpr const char* kMsgTitle = kWaveMsgTitle;

inline void OpenWaveFile(const std::string& FileName) { Shared().OpenWaveFile(FileName); }
inline void ReadStereo16(int64_t Index, double& Left, double& Right) { Shared().ReadStereo16(Index, Left, Right); }
inline void ReadStereo8(int64_t Index, double& Left, double& Right) { Shared().ReadStereo8(Index, Left, Right); }
inline void ReadMono16(int64_t Index, double& Value) { Shared().ReadMono16(Index, Value); }
inline void ReadMono8(int64_t Index, double& Value) { Shared().ReadMono8(Index, Value); }
inline void Release() { Shared().Release(); }

}  // namespace ModWave
}  // namespace tovi
