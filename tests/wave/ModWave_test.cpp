#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/MsgBox.h"
#include "support/Carriers.h"
#include "wave/ModWave.h"

namespace fs = std::filesystem;
using namespace tovi;
using namespace tovi::testing;

namespace {

struct Box {
    std::string title, text;
    MsgIcon icon;
};

class ModWaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("modwave_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        previous_ = SetMessageBoxHandler([this](const std::string& t, const std::string& s, MsgIcon i) {
            boxes_.push_back({t, s, i});
        });
    }
    void TearDown() override {
        SetMessageBoxHandler(previous_);
        ModWave::OpenWaveFile("");
        fs::remove_all(dir_);
    }
    std::string File(const std::string& name, const Bytes& bytes) {
        const std::string p = (dir_ / name).string();
        WriteFile(p, bytes);
        return p;
    }
    fs::path dir_;
    std::vector<Box> boxes_;
    MessageBoxHandler previous_;
};

TEST_F(ModWaveTest, StereoSixteenBitFormatCountAndFirstFrame) {
    Bytes data(176400, 0);
    data[0] = 0x00; data[1] = 0x80; data[2] = 0xFF; data[3] = 0x7F;
    ModWave::OpenWaveFile(File("s16.wav", Wav(2, 16, 44100, data)));
    ASSERT_TRUE(ModWave::WaveLoaded);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(ModWave::WaveFormat.nChannels, 2);
    EXPECT_EQ(ModWave::WaveFormat.wBitsPerSample, 16);
    EXPECT_EQ(ModWave::WaveFormat.nBlockAlign, 4);
    EXPECT_EQ(ModWave::WaveFormat.nSamplesPerSec, 44100u);
    EXPECT_EQ(ModWave::WaveFormat.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(ModWave::DataLength, 176400u);
    EXPECT_EQ(ModWave::SampleCount, 44100);
    double l = 9, r = 9;
    ModWave::ReadStereo16(0, l, r);
    EXPECT_DOUBLE_EQ(l, -1.0);
    EXPECT_DOUBLE_EQ(r, 32767.0 / 32768.0);
}

// Every accessor on hand-made frames: bytes in, value out.
TEST_F(ModWaveTest, SampleValueTable) {
    struct Case {
        uint16_t channels, bits;
        std::vector<uint8_t> data;
        int64_t index;
        double first, second;   // second only for stereo
    };
    const std::vector<Case> cases = {
        {1, 8, {0, 128, 255}, 0, -1.0, 0},
        {1, 8, {0, 128, 255}, 1, 0.0, 0},
        {1, 8, {0, 128, 255}, 2, 127.0 / 128.0, 0},
        {1, 16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF}, 0, -1.0, 0},
        {1, 16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF}, 1, 32767.0 / 32768.0, 0},
        {1, 16, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF}, 3, -1.0 / 32768.0, 0},
        {2, 8, {0, 255, 128, 64}, 0, -1.0, 127.0 / 128.0},
        {2, 8, {0, 255, 128, 64}, 1, 0.0, -0.5},
        {2, 16, {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0xFF}, 0, 0.5, -0.5},
        {2, 16, {0x00, 0x40, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0xFF}, 1, 1.0 / 32768.0, -1.0 / 32768.0},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE("case " + std::to_string(n));
        ModWave::OpenWaveFile(File("t.wav", Wav(c.channels, c.bits, 8000, Bytes(c.data.begin(), c.data.end()))));
        ASSERT_TRUE(ModWave::WaveLoaded);
        double a = 9, b = 9;
        if (c.channels == 2 && c.bits == 16) ModWave::ReadStereo16(c.index, a, b);
        if (c.channels == 2 && c.bits == 8) ModWave::ReadStereo8(c.index, a, b);
        if (c.channels == 1 && c.bits == 16) ModWave::ReadMono16(c.index, a);
        if (c.channels == 1 && c.bits == 8) ModWave::ReadMono8(c.index, a);
        EXPECT_DOUBLE_EQ(a, c.first);
        if (c.channels == 2) {
            EXPECT_DOUBLE_EQ(b, c.second);
        }
    }
}

// 1003 bytes in frames of 2: 501.5 rounds to the even 502, one more frame than
// there is. That frame, and anything past it, reads as the last whole frame.
TEST_F(ModWaveTest, RoundedCountNeverReadsPastTheData) {
    Bytes data(1003, 0);
    data[1000] = 0x00; data[1001] = 0x40;   // frame 500: 0.5
    data[1002] = 0xFF;                      // half a frame: must not be read
    ModWave::OpenWaveFile(File("odd.wav", Wav(1, 16, 8000, data)));
    ASSERT_TRUE(ModWave::WaveLoaded);
    EXPECT_EQ(ModWave::SampleCount, 502);
    for (int64_t i : {500, 501, 502, 100000}) {
        double v = 9;
        ModWave::ReadMono16(i, v);
        EXPECT_DOUBLE_EQ(v, 0.5) << "frame " << i;
    }
    double l = 9, r = 9;   // stereo reads of a mono file need 4 bytes: frame 499 is the last whole one
    ModWave::ReadStereo16(501, l, r);
    EXPECT_DOUBLE_EQ(l, 0.0);
    EXPECT_DOUBLE_EQ(r, 0.5);
}

TEST_F(ModWaveTest, FailuresShowTheirMessageAndLeaveNothingLoaded) {
    const Bytes good = Wav(1, 8, 8000, Bytes(10, 128));
    Bytes fmtZeroAlign = FmtBody(1, 8, 8000, 0);
    struct Case {
        std::string name;
        Bytes bytes;
        std::string message;   // empty: any clear message
    };
    const std::vector<Case> cases = {
        {"text.wav", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, "Not a wave file"},
        {"avi.wav", Riff({{"LIST", Bytes(8, 0)}}, "AVI "), "Not a wave file"},
        {"nofmt.wav", Riff({{"data", Bytes(4, 0)}}), "Couldn't get format chunk"},
        {"datafirst.wav", Riff({{"data", Bytes(4, 0)}, {"fmt ", FmtBody(1, 8, 8000, 1)}}), "Couldn't get data chunk"},
        {"align0.wav", Riff({{"fmt ", fmtZeroAlign}, {"data", Bytes(4, 0)}}), ""},
        {"cut.wav", Riff({{"fmt ", FmtBody(1, 8, 8000, 1)}, {std::string("\0\xFF" "AB", 4), Bytes(6, 0), 5000},
                          {"data", Bytes(4, 0)}}),
         "The sound file is damaged: chunk \"0x00FF4142\" runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModWave::OpenWaveFile(File("good.wav", good));
        ASSERT_TRUE(ModWave::WaveLoaded);
        boxes_.clear();
        ModWave::OpenWaveFile(File(c.name, c.bytes));
        EXPECT_FALSE(ModWave::WaveLoaded);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, ModWave::kMsgTitle);
        EXPECT_EQ(boxes_[0].icon, MsgIcon::None);
        if (!c.message.empty()) {
            EXPECT_EQ(boxes_[0].text, c.message);
        } else {
            EXPECT_FALSE(boxes_[0].text.empty());
        }
    }
    boxes_.clear();
    ModWave::OpenWaveFile((dir_ / "missing.wav").string());
    EXPECT_FALSE(ModWave::WaveLoaded);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Error opening input file, rc = 257");
}

// Streamed recordings leave the "data" size as a placeholder or larger than
// the file, and a cut file ends inside the chunk after the sound: the sound
// then runs to the end of the file, and nothing after "data" is looked at.
TEST_F(ModWaveTest, StreamedAndCutSoundsRunToTheEndOfTheFile) {
    Bytes sound(1000, 0);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = uint8_t(i * 7);
    Bytes cutList{'L', 'I', 'S', 'T'};
    Put32(cutList, 5000);
    cutList.insert(cutList.end(), {'I', 'N', 'F', 'O'});
    Bytes list{'L', 'I', 'S', 'T'};
    Put32(list, 4);
    list.insert(list.end(), {'I', 'N', 'F', 'O'});
    struct Case {
        std::string name;
        int64_t declared;
        Bytes after;
        uint32_t length;
    };
    const std::vector<Case> cases = {
        {"size 0", 0, {}, 1000},
        {"size 0xFFFFFFFF", 0xFFFFFFFF, {}, 1000},
        {"size 0x7FFFF000", 0x7FFFF000, {}, 1000},
        {"size past the end", 0x7FFFFFF0, {}, 1000},
        {"size 0xFFFFFFF0", 0xFFFFFFF0, {}, 1000},
        {"size 0, a LIST after", 0, list, 1000 + 12},
        {"exact, cut chunk after", 1000, cutList, 1000},
        {"exact, zeros after", 1000, Bytes(64 * 1024, 0), 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Riff({{"fmt ", FmtBody(1, 8, 8000, 1)}, {"data", sound, c.declared}});
        bytes.insert(bytes.end(), c.after.begin(), c.after.end());
        ModWave::OpenWaveFile(File("streamed.wav", bytes));
        ASSERT_TRUE(ModWave::WaveLoaded);
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(ModWave::DataLength, c.length);
        EXPECT_EQ(ModWave::SampleCount, int64_t(c.length));
        double v = 9;
        ModWave::ReadMono8(999, v);   // the sound's last byte, from the right place
        EXPECT_DOUBLE_EQ(v, (int(uint8_t(999 * 7)) - 128) / 128.0);
    }
}

// A 16-byte format chunk takes cbSize from the two bytes after it ("da" of "data").
TEST_F(ModWaveTest, ShortFormatChunkReadsOnAsTheOriginalDid) {
    ModWave::OpenWaveFile(File("pcm.wav", Wav(1, 8, 8000, Bytes{1, 2})));
    ASSERT_TRUE(ModWave::WaveLoaded);
    EXPECT_EQ(ModWave::WaveFormat.cbSize, uint16_t('d' | 'a' << 8));
}

TEST_F(ModWaveTest, EmptySoundsAndReleaseReadAsSilence) {
    ModWave::OpenWaveFile(File("empty.wav", Wav(2, 16, 8000, Bytes{})));
    ASSERT_TRUE(ModWave::WaveLoaded);
    EXPECT_EQ(ModWave::SampleCount, 0);
    double l = 9, r = 9;
    ModWave::ReadStereo16(0, l, r);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);

    ModWave::OpenWaveFile(File("one.wav", Wav(1, 8, 8000, Bytes(1, char(255)))));
    ASSERT_TRUE(ModWave::WaveLoaded);
    ModWave::OpenWaveFile("");
    EXPECT_FALSE(ModWave::WaveLoaded);
    double v = 9;
    ModWave::ReadMono8(0, v);
    EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(boxes_.empty());
}

// Two views each keep their own sound: loading, failing to load or releasing
// in one leaves the other's format, counts and frames as they were.
TEST_F(ModWaveTest, ReadersKeepTheirOwnSound) {
    WaveReader first, second;
    first.OpenWaveFile(File("mono8.wav", Wav(1, 8, 8000, Bytes{char(0), char(255), char(128)})));
    ASSERT_TRUE(first.WaveLoaded);
    Bytes stereo(8, 0);
    stereo[4] = 0x00; stereo[5] = 0x40;   // second frame, left: 0x4000
    second.OpenWaveFile(File("s16.wav", Wav(2, 16, 44100, stereo)));
    ASSERT_TRUE(second.WaveLoaded);

    EXPECT_EQ(first.WaveFormat.nChannels, 1);
    EXPECT_EQ(first.SampleCount, 3);
    double v = 9;
    first.ReadMono8(1, v);
    EXPECT_DOUBLE_EQ(v, 127.0 / 128.0);
    double l = 9, r = 9;
    second.ReadStereo16(1, l, r);
    EXPECT_DOUBLE_EQ(l, 0.5);
    EXPECT_EQ(second.SampleCount, 2);

    second.OpenWaveFile(File("junk.wav", Bytes("not a sound")));
    EXPECT_FALSE(second.WaveLoaded);
    second.Release();
    first.ReadMono8(0, v);
    EXPECT_DOUBLE_EQ(v, -1.0);
    EXPECT_TRUE(first.WaveLoaded);
    // Nor does the module's own reader touch either.
    ModWave::OpenWaveFile("");
    first.ReadMono8(2, v);
    EXPECT_DOUBLE_EQ(v, 0.0);
    EXPECT_EQ(first.DataLength, 3u);
}

}  // namespace

namespace {

// A sound of 1 GiB (sparse: silence but for one frame near the end) opens
// without loading it: a child opens it and reads frames, and its peak memory
// stays far below the sound's size. Frames the file loses after the load
// read as silence.
TEST_F(ModWaveTest, LargeSoundOpensWithBoundedMemory) {
    constexpr uint32_t kData = (1u << 30) - 64;
    Bytes head = Riff({{"fmt ", FmtBody(2, 16, 44100, 4)}, {"data", Bytes(), int64_t(kData)}});
    Set32(head, 4, uint32_t(head.size() - 8 + kData));
    const std::string path = File("huge.wav", head);
    const uint64_t lastFrame = kData / 4 - 1;
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(head.size() + 4 * lastFrame));
        f.write("\x00\x80\xFF\x7F", 4);
    }
    ASSERT_EQ(fs::file_size(path), head.size() + kData);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ModWave::OpenWaveFile(path);
        double l = 9, r = 9, sum = 0;
        bool right = ModWave::WaveLoaded && ModWave::DataLength == kData &&
                     ModWave::SampleCount == int64_t(kData / 4);
        for (int x = 0; x < 4000; ++x) {  // a wide drawing's columns
            ModWave::ReadStereo16(int64_t(x) * int64_t(lastFrame / 4000), l, r);
            sum += l + r;
        }
        right = right && sum == 0;
        ModWave::ReadStereo16(int64_t(lastFrame), l, r);
        right = right && l == -1.0 && r == 32767 / 32768.0;
        // The file shrinks under the view: what it lost is silence.
        right = right && ::truncate(path.c_str(), off_t(head.size() + 4)) == 0;
        ModWave::ReadStereo16(int64_t(lastFrame), l, r);
        right = right && l == 0.0 && r == 0.0;
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "values, counts or the shrunk file";
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak memory in kB";
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
