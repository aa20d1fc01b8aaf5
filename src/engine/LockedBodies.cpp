#include "engine/LockedBodies.h"

#include <algorithm>
#include <optional>

#include "cipher/Algorithms.h"
#include "cipher/ModernLock.h"

namespace tovi {

// The bodies of a locked carrier, checked in the clear before any key is
// derived. A body that starts with the modern lock's magic is read as the
// modern lock whatever the header says. One hide uses one salt and one cost,
// so bodies that disagree come from several hides and are refused, as is a
// cost that would let a carrier make us spend minutes or gigabytes; a body
// bound to another place than its own was dropped, repeated or moved.
Outcome CheckLockedCarrier(BlockHeader& header, const std::vector<BlockRecord>& records, const std::string& damaged,
                           const BodyReader& read) {
    if (header.lockFlag == 0 || records.empty()) return {};
    std::optional<modernlock::Params> first;
    size_t magic = 0, misplaced = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const BlockRecord& r = records[i];
        uint8_t head[modernlock::kHeaderBytes];
        const size_t n = std::min<size_t>(sizeof head, size_t(r.length));
        if (Outcome o = read(r.bodyOffset, head, n); !o) return o;
        if (!modernlock::StartsWithMagic(head, n)) continue;
        ++magic;
        const std::optional<modernlock::Params> p = modernlock::ReadParams(head, n);
        if (!p) return Outcome::Failed(damaged);
        if (!modernlock::CostAccepted(p->cost))
            return Outcome::Failed(damaged + ": a locked file asks for a key derivation of " +
                                   std::to_string(p->cost.opslimit) + " passes over " +
                                   std::to_string(p->cost.memlimitKiB / 1024) + " MiB, more than the " +
                                   std::to_string(modernlock::kMaxCost.opslimit) + " passes over " +
                                   std::to_string(modernlock::kMaxCost.memlimitKiB / 1024) +
                                   " MiB this program accepts");
        if (!first) first = p;
        if (p->version != first->version || p->salt != first->salt || !(p->cost == first->cost))
            return Outcome::Failed(damaged +
                                   ": its locked files do not share one salt and one cost, so one hide did not "
                                   "make them");
        if (!misplaced && p->version == modernlock::kVersion &&
            !(p->place == modernlock::Place{uint32_t(i + 1), uint32_t(records.size())}))
            misplaced = i + 1;
    }
    // Told after the salts and costs, which say more about a mixed carrier.
    if (misplaced)
        return Outcome::Failed(damaged + ": a locked file is not in the place it was hidden in (record " +
                               std::to_string(misplaced) + ")");
    if (magic == 0) {
        // The modern lock's bodies always start with the magic.
        if (header.encryption == modernlock::kCipherIndex) return Outcome::Failed(damaged);
        return {};
    }
    if (magic != records.size()) return Outcome::Failed(damaged);
    header.encryption = modernlock::kCipherIndex;
    header.hash = modernlock::kHashIndex;
    return {};
}

}  // namespace tovi
