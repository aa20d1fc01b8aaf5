#pragma once
// File helpers of the cipher service: attribute mapping, whole reads, and
// destinations that are replaced only once their new content is complete.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovi::fileops {

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;
    mode_t mode = 0;
};

// Follows symbolic links.
FileInfo Stat(const std::string& path);

// The only file attribute with a meaning here is read-only: a file without
// any write permission bit. Hidden, system and temporary do not exist.
class AttributeGuard {
public:
    AttributeGuard(std::string path, const FileInfo& info);
    ~AttributeGuard();  // gives the source its permissions back if still cleared
    AttributeGuard(const AttributeGuard&) = delete;
    AttributeGuard& operator=(const AttributeGuard&) = delete;

    bool ReadOnly() const { return readOnly_; }
    void ClearReadOnly();                       // adds the owner's write bit
    void Restore();                             // the remembered permissions again
    void ApplyTo(const std::string& target) const;  // read-only source: read-only target

private:
    std::string path_;
    mode_t mode_;
    bool readOnly_;
    bool cleared_ = false;
};

class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Regular files only; forWriting also demands write access.
    bool Open(const std::string& path, bool forWriting = false);
    int64_t Size() const;
    bool Seek(int64_t pos);
    bool Read(void* buf, size_t n);  // false on a short read
    bool SameFileAs(const std::string& other) const;
    void Close();

private:
    int fd_ = -1;
};

// Writes a new file beside the destination (same folder, unique name, created
// exclusively) and renames it into place on Commit. Until then an existing
// destination is untouched; without Commit the new file is removed.
class AtomicWriter {
public:
    AtomicWriter() = default;
    ~AtomicWriter();
    AtomicWriter(const AtomicWriter&) = delete;
    AtomicWriter& operator=(const AtomicWriter&) = delete;

    // The first `offset` bytes of an existing destination are kept (zeros
    // beyond its end); output starts at the offset. False when the
    // destination cannot be written.
    bool Open(const std::string& dest, int64_t offset);
    bool Write(const void* buf, size_t n);  // false on a short write
    bool Commit();
    const std::string& Target() const { return target_; }

private:
    void Abort();
    int fd_ = -1;
    std::string target_, temp_;
};

}  // namespace tovi::fileops
