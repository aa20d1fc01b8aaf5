#pragma once
// An uninitialised byte buffer for whole carriers and hidden blocks. Large
// ones are mapped on huge pages where the system offers them: faulting in a
// multi-megabyte head region page by page costs more than reading it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tovi {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { Clear(); }

    // Drops the old content; false when the memory cannot be had.
    bool Allocate(size_t size);
    void Clear();

    uint8_t* data() { return p_; }
    const uint8_t* data() const { return p_; }
    size_t size() const { return n_; }
    uint8_t& operator[](size_t i) { return p_[i]; }
    const uint8_t& operator[](size_t i) const { return p_[i]; }

private:
    static constexpr size_t kBig = 512u << 10;
    static constexpr size_t kHuge = 2u << 20;
    std::unique_ptr<uint8_t[]> small_;
    void* map_ = nullptr;
    size_t mapLen_ = 0;
    uint8_t* p_ = nullptr;
    size_t n_ = 0;
};

// The whole regular file `path` names. False when it cannot be read whole,
// including when it grows while it is read.
bool ReadWholeFile(const std::string& path, ByteBuffer& out);

}  // namespace tovi
