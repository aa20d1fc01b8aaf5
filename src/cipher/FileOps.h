#pragma once
// File helpers of the cipher service: attribute mapping, whole reads and
// where its output goes. Output files go through core/OutputFile.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/OutputFile.h"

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

    // Regular files only; forWriting also demands write access. A file of
    // the private temporary folder is opened through the folder's descriptor.
    bool Open(const std::string& path, bool forWriting = false);
    int64_t Size() const;
    bool Seek(int64_t pos);
    bool Read(void* buf, size_t n);  // false on a short read
    bool SameFileAs(const std::string& other) const;
    void Close();

private:
    int fd_ = -1;
    int64_t pos_ = 0;  // where Read goes on
};

// Where a cipher operation writes. A file of the private temporary folder
// (the engine's own copy, made empty for this) is written in place through
// the folder's descriptor, never by its path, which another user may have
// turned into a link; any other path goes through the one output writer.
class Destination {
public:
    Destination() = default;
    ~Destination();   // what was not committed is dropped
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // keepPrefix as OutputFile takes it; a private copy takes none.
    OutputOutcome Open(const std::string& path, bool replace, int64_t keepPrefix = 0);
    OutputOutcome Write(const void* data, size_t n);
    OutputOutcome Commit();
    // The file the output replaced or created; empty for a private copy,
    // whose permissions stay those it was made with.
    std::string Target() const;

private:
    OutputOutcome Failed(const std::string& what);
    OutputFile out_;
    int tempFd_ = -1;
    bool temp_ = false;
    std::string path_;
};

}  // namespace tovi::fileops
