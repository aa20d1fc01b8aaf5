#pragma once
// A JPEG picture as its quantized DCT coefficients, read and written with
// libjpeg without ever decoding it to pixels, so that changing a coefficient
// by one step is the only change the output carries.
//
// The data area is the AC coefficients (indices 1..63 of each 8x8 block, in
// the natural row-major order libjpeg keeps them) whose magnitude is at least
// 2: component by component in frame order, within a component block row by
// block row from the top, blocks from the left. Zeros and ±1 are left alone:
// they are most of a photograph, and a change that made or removed one would
// change the set the receiver walks. Two kinds of change keep that set:
// - low-bit replacement: the low bit of the magnitude is set, so 2 and 3,
//   4 and 5, ... trade places and a usable coefficient never reaches 1 or 0;
// - a ±1 step: the value moves by one in the asked direction, or the other
//   way when that would reach a magnitude of 1 or leave the range a JPEG can
//   code (1023), so the low bit flips either way.
// Low-bit replacement keeps every coefficient in its Huffman size class, so
// the coded symbols do not change; a step may cross into the next class.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/OutputFile.h"
#include "core/Outcome.h"
#include "engine/stealth/JpegCosts.h"

namespace tovi {

class JpegCoefficients {
public:
    // What a picture may claim before anything is allocated for it.
    static constexpr uint32_t kMaxSide = 65500;              // libjpeg's own ceiling
    static constexpr uint64_t kMaxPixels = uint64_t(1) << 28; // 268 million: a 200-megapixel phone photo fits
    static constexpr int kMaxComponents = 4;                 // gray, YCbCr, CMYK/YCCK
    static constexpr uint64_t kMaxCoefficientBytes = uint64_t(1) << 30;
    // A progressive photo has about ten scans; each scan walks the whole
    // picture again, so a short file with thousands of them costs minutes.
    static constexpr int kMaxScans = 100;
    // Huffman coding spends at least one bit on every block of every
    // component, so a complete picture has at most this many blocks per byte
    // of file.
    static constexpr uint64_t kMostBlocksPerByte = 8;
    // That floor still lets a flat progressive picture of half a megabyte
    // claim half a gigabyte of coefficients (a DC scan of one bit a block, the
    // AC in end-of-band runs of 32767 blocks). So past the first
    // kFreeCoefficientBytes (a 16-megapixel 4:2:0 photo, whatever its file
    // size) the coefficients must be paid for: each byte of file buys at most
    // kCoefficientBytesPerFileByte of them, half a block, 16 bits a block.
    // The most compressed photographs at hand spend over 20 bits a block.
    static constexpr uint64_t kFreeCoefficientBytes = uint64_t(48) << 20;
    static constexpr uint64_t kCoefficientBytesPerFileByte = 64;
    // The coefficient memory a file of `fileSize` bytes may ask for.
    static uint64_t MostCoefficientBytes(uint64_t fileSize);
    // Data after the picture's end that is kept and written back.
    static constexpr uint64_t kMaxTrailerBytes = uint64_t(256) << 20;
    // The largest magnitude an 8-bit JPEG codes in an AC coefficient.
    static constexpr int kMaxMagnitude = 1023;

    JpegCoefficients();
    ~JpegCoefficients();
    JpegCoefficients(const JpegCoefficients&) = delete;
    JpegCoefficients& operator=(const JpegCoefficients&) = delete;

    // Reads the open file `fd` of `fileSize` bytes, or a picture in memory.
    // A picture read before is dropped first. On failure the message says
    // what is wrong with the file and nothing is kept.
    Outcome Read(int fd, uint64_t fileSize);
    Outcome Read(const uint8_t* data, size_t size);
    bool Loaded() const;

    // The picture read last, written with its coefficients as they are now:
    // the same frame, quantization tables, sampling factors, restart interval,
    // scan progression, APPn/COM markers in their order and any bytes after
    // the end of the picture. A sequential picture keeps its Huffman tables
    // while they code every symbol; otherwise, and for a progressive one,
    // the tables are made for the new coefficients.
    OutputOutcome Write(OutputFile& out);
    OutputOutcome Write(std::string& bytes);

    uint32_t Width() const;
    uint32_t Height() const;
    int Components() const;
    bool Progressive() const;
    unsigned RestartInterval() const;
    int Scans() const;

    // The 8x8 blocks of a component (0: the luminance) the file codes.
    uint64_t Blocks(int component) const { return uint64_t(BlockRows(component)) * BlockCols(component); }

    // Every component's coefficients and quantization steps as they are now,
    // for the adaptive stealth layout's samples and costs; empty when no
    // picture is loaded. Valid while the picture is.
    std::vector<stealth::JpegPlane> Planes() const;

    // Coefficients in the data area: the capacity in bits of either change.
    uint64_t UsableCount() const { return usable_; }

    // Walks the data area in its order. Before the first Next() and after
    // Next() returned false it stands on nothing.
    class Cursor {
    public:
        bool Next() {
            if (left_ == 0) return NextBlock();
            at_ = block_ + std::countr_zero(left_);
            left_ &= left_ - 1;
            return true;
        }
        int16_t Value() const { return *at_; }
        int Bit() const { return *at_ & 1; }
        // Low-bit replacement: the magnitude's low bit becomes `bit`.
        void SetBit(int bit);
        // A ±1 step towards `direction` (> 0 up, otherwise down), turned the
        // other way where the coefficient would leave the data area.
        void Step(int direction);
        // Where the cursor stands among all AC slots of the picture (usable
        // or not), counted in the data area's order.
        uint64_t Slot() const {
            const uint64_t i = uint64_t(at_ - rowStart_);
            return rowSlot_ + (i >> 6) * 63 + (i & 63) - 1;
        }
        // The coefficient itself, for a caller that changes it later by the
        // same rules (SetBit, Step).
        int16_t* Where() const { return at_; }

    private:
        friend class JpegCoefficients;
        explicit Cursor(JpegCoefficients* owner) : owner_(owner) {}
        // Moves to the next block with a usable coefficient and onto it.
        bool NextBlock();
        // Moves to the next block row that has blocks; false past the last.
        bool NextRow();
        JpegCoefficients* owner_;
        // The blocks of one block row lie side by side, 64 coefficients
        // each, so the walk runs along the row with a pointer and asks the
        // owner only for the next row; within a block it jumps from one
        // usable coefficient to the next by a mask of them.
        int component_ = 0;
        uint32_t row_ = 0;
        int16_t* rowStart_ = nullptr;
        int16_t* rowEnd_ = nullptr;
        int16_t* block_ = nullptr;
        int16_t* at_ = nullptr;   // the coefficient stood on
        uint64_t left_ = 0;       // the usable coefficients of block_ after at_
        uint64_t rowSlot_ = 0;    // the slot of the row's first AC coefficient
        bool done_ = false;
    };
    Cursor Usable() { return Cursor(this); }

    // libjpeg's state and the output's destination; defined where they are used.
    struct Reader;
    struct Sink;

private:
    Outcome Finish(std::unique_ptr<Reader> reader);
    OutputOutcome WriteTo(Sink& sink);
    void Clear();
    // The coefficients of block (row, col) of a component.
    int16_t* Block(int component, uint32_t row, uint32_t col) const;
    uint32_t BlockRows(int component) const;
    uint32_t BlockCols(int component) const;

    std::unique_ptr<Reader> reader_;
    uint64_t usable_ = 0;
};

}  // namespace tovi
