/*
 * Opens a carrier, parses its header and holds its descriptor together with the file status taken
 * then, so that later reads use the same file and a change to it can be noticed. Open chains
 * ReadHeader and Hold, while a caller with its own descriptor can run ReadHeader alone and keep
 * ownership of it.
 */
#include "engine/CarrierFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/PosixIo.h"

namespace tovi {

// O_NONBLOCK keeps a FIFO without a writer from blocking the open; ReadHeader then refuses it as
// not regular.
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

int32_t PercentHalfEven(int64_t num, int64_t den) {
    if (den <= 0) return 0;
    int64_t p = num * 100;
    int64_t q = p / den, r = p % den;
    // Ties go to the even quotient: 1 of 8 gives 12, 3 of 8 gives 38.
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return int32_t(q);
}

Outcome CarrierFile::ReadHeader(int file, int32_t kind) {
    struct stat now {};
    if (::fstat(file, &now) != 0 || !S_ISREG(now.st_mode)) return Outcome::Failed("The selected image is not a regular file");
    std::unique_ptr<Carrier> fresh = MakeCarrier(kind);
    if (!fresh) return Outcome::Failed("The selected file is neither a bitmap picture nor a wave sound");
    if (Outcome o = fresh->ReadHeader(file, uint64_t(now.st_size)); !o) return o;
    // Replaced only after the header parsed, so a failure leaves the previous carrier and its
    // sizes in place.
    carrier = std::move(fresh);
    declaredSize = carrier->DeclaredSize();
    dataOffset = carrier->DataOffset();
    return {};
}

Outcome CarrierFile::Open(const std::string& where, int32_t as) {
    Close();
    const int file = OpenForReading(where);
    if (file < 0) return Outcome::Failed(ErrnoText(kCannotOpen));
    Outcome o = ReadHeader(file, as);
    // Hold closes the descriptor itself when it fails, so only a failed ReadHeader closes it here.
    if (o) o = Hold(file, where, as);
    else
        ::close(file);
    return o;
}

Outcome CarrierFile::Hold(int file, const std::string& where, int32_t as) {
    Close();
    if (::fstat(file, &st) != 0) {
        Outcome o = Outcome::Failed(ErrnoText(kCannotRead));
        ::close(file);
        return o;
    }
    fd = file;
    path = where;
    kind = as;
    return {};
}

bool CarrierFile::StillAt(const std::string& where, int32_t as) const {
    struct stat named {};
    // Still readable too: a carrier whose permission was taken away since is
    // opened again, and refused.
    return fd >= 0 && where == path && as == kind && ::stat(where.c_str(), &named) == 0 &&
           named.st_dev == st.st_dev && named.st_ino == st.st_ino && Unchanged() &&
           ::faccessat(AT_FDCWD, where.c_str(), R_OK, AT_EACCESS) == 0;
}

void CarrierFile::Take(CarrierFile& other) {
    Close();
    carrier = std::move(other.carrier);
    declaredSize = other.declaredSize;
    dataOffset = other.dataOffset;
    fd = other.fd;
    st = other.st;
    path = std::move(other.path);
    kind = other.kind;
    // Otherwise both objects would close the same descriptor.
    other.fd = -1;
}

void CarrierFile::Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool CarrierFile::Unchanged() const {
    struct stat now {};
    return fd >= 0 && ::fstat(fd, &now) == 0 && now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace tovi
