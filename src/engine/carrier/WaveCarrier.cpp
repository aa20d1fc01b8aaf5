#include "engine/carrier/WaveCarrier.h"

#include "core/Module.h"
#include "core/PosixIo.h"
#include "engine/carrier/Riff.h"

namespace tovi {

int32_t WaveCarrier::Kind() const { return kCarrierWave; }

Outcome WaveCarrier::ReadHeader(int fd, uint64_t fileSize) {
    WaveChunks wave;
    std::string why;
    switch (WalkWaveFd(fd, fileSize, DataSearch::First, wave, why)) {
    case WaveWalk::Ok:
        break;
    case WaveWalk::NoData:
        return Outcome::Failed("The selected sound is damaged: it has no \"data\" chunk");
    default:
        return Outcome::Failed("The selected sound is damaged or not a RIFF WAVE file (" + why + ")");
    }
    dataOffset_ = wave.dataOffset;
    // A streamed or cut "data" size has been brought back to the end of the file.
    soundEnd_ = wave.dataOffset + wave.dataSize;
    declaredSize_ = int64_t(fileSize);
    return {};
}

// Spread over the chunks after "data", the block would garble their headers
// for every other program that reads the sound. (Reading such a carrier
// works all the same.)
Outcome WaveCarrier::CheckSpreadEnd(uint64_t spreadEnd) const {
    if (spreadEnd > soundEnd_)
        return Outcome::Failed("The sound data of the selected sound is too small to hold the attached files");
    return {};
}

}  // namespace tovi
