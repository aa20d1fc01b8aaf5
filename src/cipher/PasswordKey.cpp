/*
 * Derives Argon2id keys and keeps them for reuse. KeyCache::Key looks for an entry with the same
 * password digest, salt and cost and runs the slow derivation only when there is none. Entries and
 * the shared salt last until Clear, which the destructor also calls, so pointers handed out must
 * not be used after that.
 */
#include "cipher/PasswordKey.h"

#include <sodium.h>

#include <cstring>

namespace tovi::passwordkey {
namespace {

static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);

std::optional<Cost> g_testCost;

bool SodiumReady() {
    // Runs once and keeps the outcome; sodium_init gives 1 when the library was already set up,
    // which counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Cost DefaultCost() {
    if (g_testCost) return *g_testCost;
    // Argon2id, 3 passes over 128 MiB: about half a second on a current desktop.
    return {3, 128 * 1024};
}

bool CostAccepted(Cost cost) {
    return cost.opslimit >= crypto_pwhash_OPSLIMIT_MIN && cost.opslimit <= kMaxCost.opslimit &&
           uint64_t(cost.memlimitKiB) * 1024 >= crypto_pwhash_MEMLIMIT_MIN && cost.memlimitKiB <= kMaxCost.memlimitKiB;
}

void SetCostForTesting(std::optional<Cost> cost) { g_testCost = cost; }

// A key with what it was derived from, in memory of its own.
struct KeyCache::Entry {
    uint8_t passwordDigest[crypto_generichash_BYTES];
    uint8_t salt[kSaltBytes];
    Cost cost;
    uint8_t key[kKeyBytes];
};

KeyCache::~KeyCache() { Clear(); }

void KeyCache::Clear() {
    for (Entry* e : entries_) sodium_free(e);   // wipes it
    entries_.clear();
    if (hideSalt_) sodium_memzero(hideSalt_->data(), hideSalt_->size());
    // The next HideSalt call then makes a fresh salt.
    hideSalt_.reset();
}

const uint8_t* KeyCache::Key(const std::string& password, const uint8_t* salt, Cost cost) {
    if (!SodiumReady() || password.size() > kMaxPasswordBytes || !CostAccepted(cost)) return nullptr;
    uint8_t digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                       nullptr, 0);
    // All three inputs must match: the same password under another salt or cost is another key.
    for (const Entry* e : entries_)
        if (e->cost == cost && sodium_memcmp(e->passwordDigest, digest, sizeof digest) == 0 &&
            std::memcmp(e->salt, salt, kSaltBytes) == 0) {
            sodium_memzero(digest, sizeof digest);
            return e->key;
        }
    // Makes room first, so that push_back cannot throw later and leak an entry holding a key.
    entries_.reserve(entries_.size() + 1);
    // No constructor runs on this memory, so Entry has to stay plain data.
    auto* e = static_cast<Entry*>(sodium_malloc(sizeof(Entry)));   // locked and guarded
    if (!e) {
        sodium_memzero(digest, sizeof digest);
        return nullptr;
    }
    std::memcpy(e->passwordDigest, digest, sizeof digest);
    sodium_memzero(digest, sizeof digest);
    std::memcpy(e->salt, salt, kSaltBytes);
    e->cost = cost;
    if (crypto_pwhash(e->key, sizeof e->key, password.data(), password.size(), salt, cost.opslimit,
                      size_t(cost.memlimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        sodium_free(e);
        return nullptr;
    }
    entries_.push_back(e);
    return e->key;
}

const uint8_t* KeyCache::HideSalt() {
    if (!hideSalt_) {
        if (!SodiumReady()) return nullptr;
        hideSalt_.emplace();
        randombytes_buf(hideSalt_->data(), hideSalt_->size());
    }
    return hideSalt_->data();
}

}  // namespace tovi::passwordkey
