/*
 * Gives cipher tests a fixture with its own scratch folder, and an observer that logs what one
 * cipher object reports. The fixture swaps in a message-box handler that collects into its own
 * list and puts the former one back at the end. A test typically builds a cipher, attaches a
 * recorder before the first call, configures the cipher and compares the logged events, errors and
 * status pairs with literals. Random data comes from a fixed seed, so sizes and failures repeat
 * from run to run.
 */
#pragma once
// Shared helpers of the cipher tests: event recording, message-box capture,
// a scratch folder and small file helpers.
#include "core/MsgBox.h"
#include "cipher/clsEncryp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tovi::testing {

// Bytes pass through unsigned char so that values from 0x80 up do not become negative indices into
// the digit table: 0xda takes d[13] and d[10], giving "da".
inline std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

inline std::string Unhex(const std::string& hex) {
    std::string out;
    // The i + 1 test drops an odd last digit, and std::stoi throws if a pair does not start with a
    // hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct Box {
    std::string title, text;
    MsgIcon icon;
};

// Records every event of one cipher object, in order.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::pair<int32_t, std::string>> errors;
    std::vector<std::pair<int32_t, int32_t>> status;

    // The callbacks hold this object's address, so the recorder must stay where it was built,
    // uncopied, and outlive every cipher call that may raise an event.
    explicit Recorder(clsEncryp& c) {
        auto ev = [this](const char* name) { return [this, name] { events.push_back(name); }; };
        auto st = [this](const char* name) {
            return [this, name](int32_t done, int32_t total) {
                events.push_back(name);
                status.emplace_back(done, total);
            };
        };
        c.EncryptionFileStart = ev("EncryptionFileStart");
        c.EncryptionFileStatus = st("EncryptionFileStatus");
        c.EncryptionFileComplete = ev("EncryptionFileComplete");
        c.DecryptionFileStart = ev("DecryptionFileStart");
        c.DecryptionFileStatus = st("DecryptionFileStatus");
        c.DecryptionFileComplete = ev("DecryptionFileComplete");
        c.HashFileStart = ev("HashFileStart");
        c.HashFileStatus = st("HashFileStatus");
        c.HashFileComplete = ev("HashFileComplete");
        c.EncryptionDataStart = ev("EncryptionDataStart");
        c.EncryptionDataComplete = ev("EncryptionDataComplete");
        c.DecryptionDataStart = ev("DecryptionDataStart");
        c.DecryptionDataComplete = ev("DecryptionDataComplete");
        c.HashDataStart = ev("HashDataStart");
        c.HashDataComplete = ev("HashDataComplete");
        c.SomeError = [this](int32_t n, std::string& t) {
            events.push_back("SomeError");
            errors.emplace_back(n, t);
        };
    }
    void Clear() {
        events.clear();
        errors.clear();
        status.clear();
    }
};

// Captures message boxes for the life of a test, and gives it a scratch folder.
class CipherTest : public ::testing::Test {
protected:
    std::vector<Box> boxes;
    std::filesystem::path dir;

    void SetUp() override {
        previous_ = SetMessageBoxHandler(
            [this](const std::string& t, const std::string& x, MsgIcon i) { boxes.push_back({t, x, i}); });
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() / ("tovi-cipher-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // The installed handler refers to this fixture, so it is taken out before the fixture
        // dies.
        SetMessageBoxHandler(previous_);
        std::error_code ec;
        // Tests leave read-only entries behind. They get owner rights back first, since some
        // platforms refuse to delete them otherwise.
        for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    static void Write(const std::string& path, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are handed to the
        // file before the cipher opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    }
    static std::string Read(const std::string& path) {
        // A file that cannot be opened reads as an empty string, so check existence separately
        // where that matters.
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    static std::string Random(size_t n, unsigned seed = 7) {
        std::mt19937 g(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(g());
        return s;
    }
    size_t EntriesInDir() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }

    // A cipher object with both indices in force.
    static void Configure(clsEncryp& c, int enc, int hash, int speed, const std::string& pw) {
        c.EncryptionAlgorithm(enc);
        c.HashAlgorithm(hash);
        c.Speed(speed);
        c.Password(pw);
    }

private:
    MessageBoxHandler previous_;
};

// Base to which the cipher's own error numbers are added: kErr + 1007 is -2147220497. Error 9 is
// reported without it.
inline constexpr int32_t kErr = -2147221504;

}  // namespace tovi::testing
