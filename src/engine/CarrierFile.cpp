#include "engine/CarrierFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace tovi {

int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

int32_t PercentHalfEven(int64_t num, int64_t den) {
    if (den <= 0) return 0;
    int64_t p = num * 100;
    int64_t q = p / den, r = p % den;
    if (2 * r > den || (2 * r == den && (q & 1))) ++q;
    return int32_t(q);
}

Outcome CarrierFile::ReadHeader(int file, int32_t kind) {
    struct stat now {};
    if (::fstat(file, &now) != 0 || !S_ISREG(now.st_mode)) return Outcome::Failed("The selected image is not a regular file");
    std::unique_ptr<Carrier> fresh = MakeCarrier(kind);
    if (!fresh) return Outcome::Failed("The selected file is neither a bitmap picture nor a wave sound");
    if (Outcome o = fresh->ReadHeader(file, uint64_t(now.st_size)); !o) return o;
    carrier = std::move(fresh);
    declaredSize = carrier->DeclaredSize();
    dataOffset = carrier->DataOffset();
    return {};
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
