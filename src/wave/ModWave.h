#pragma once
// Wave sample reader for display: finds the "data" chunk of a WAV file and
// hands out single samples scaled to -1 .. just below 1, each read from the
// file when asked for (the sound is never loaded whole). One sound for the
// whole process, shared by both wizards' waveform views; loading a sound
// replaces the previous one. Messages go through the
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

namespace ModWave {

extern WAVEFORMATEX WaveFormat;
// Bytes of sound in the "data" chunk: its size field, or up to the end of the
// file when that field is a streaming placeholder or runs past the end.
extern uint32_t DataLength;
extern int64_t SampleCount;   // DataLength / nBlockAlign, rounded halves to even
extern int64_t DrawFrom;      // frames the view draws (set by the view)
extern int64_t DrawTo;
extern bool WaveLoaded;       // true only after the last load succeeded

// Title of the reader's message boxes.
inline constexpr const char* kMsgTitle = "Tovi Steganography";

void OpenWaveFile(const std::string& FileName);

// Frame accessors. A frame that does not lie wholly inside the sample data
// (the rounded SampleCount can name one more frame than there is) reads as the
// last whole frame; with no whole frame at all every value is 0.
void ReadStereo16(int64_t Index, double& Left, double& Right);
void ReadStereo8(int64_t Index, double& Left, double& Right);
void ReadMono16(int64_t Index, double& Value);
void ReadMono8(int64_t Index, double& Value);

// Releases the loaded sound and closes its file (as an empty file name does).
void Release();

}  // namespace ModWave
}  // namespace tovi
