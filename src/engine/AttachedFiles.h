#pragma once
// The engine's keyed list of attached files with its capacity accounting:
// each file is charged its length plus the 17 bytes of its record against
// what the carrier can take. Keys compare without regard to letter case.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ClsFile.h"
#include "core/Outcome.h"

namespace tovi {

class AttachedFiles {
public:
    using Records = std::vector<std::shared_ptr<ClsFile>>;
    // What the list says when a key is not in it.
    static constexpr const char* kNoSuchKey = "Invalid procedure call or argument";
    // What Add says when the capacity charge refuses a file.
    static constexpr const char* kTooLong = "The File can't be add. Too long to be attach! in AddFile";

    const Records& List() const { return records_; }
    int32_t FilesAdded() const { return filesAdded_; }
    int32_t BytesAdded() const { return bytesAdded_; }
    int32_t Capacity() const { return capacity_; }

    // What a carrier of `carrierSize` bytes can take.
    void SetCapacityForCarrierSize(int64_t carrierSize);
    // Whether a file of `length` bytes passes the capacity charge of Add.
    bool Takes(int64_t length) const;
    // The counters as a hidden block states them, or back to earlier values.
    void SetCounters(int32_t filesAdded, int32_t bytesAdded);

    // Attaches the regular file `path` under `key`. Refused, with nothing
    // changed, when the file cannot be read, the charge exceeds the capacity,
    // kMaxHiddenFiles are attached or the key is taken (checked in that order).
    Outcome Add(const std::string& path, const std::string& key);
    // The same with another capacity charge in place of Takes: `charge`
    // gets the file's length and title, and refuses it with its message.
    using Charge = std::function<Outcome(int64_t length, const std::string& title)>;
    Outcome Add(const std::string& path, const std::string& key, const Charge& charge);
    // Detaches the record under `key` and deletes its enciphered copy if any.
    Outcome Remove(const std::string& key);
    // The record under `key`, or nullptr.
    ClsFile* Find(const std::string& key) const;

    // From now on `record` names its enciphered copy of `length` bytes; the
    // original file and length are remembered for RestoreOriginals.
    void UseEncipheredCopy(ClsFile& record, const std::string& copy, int32_t length);
    // Deletes the enciphered copies and makes every record name its own file again.
    void RestoreOriginals();

private:
    int IndexOf(const std::string& key) const;

    Records records_;                // insertion order
    std::vector<std::string> keys_;  // the key of each record, as given
    int32_t filesAdded_ = 0;
    int32_t bytesAdded_ = 0;
    int32_t capacity_ = 0;
    struct Original {
        std::string filename;
        int32_t length;
    };
    std::map<const ClsFile*, Original> originals_;
};

}  // namespace tovi
