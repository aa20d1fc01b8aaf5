/*
 * Keeps the list of files waiting to be hidden, with running totals of their number and of the
 * bytes they take. records_ and keys_ run in parallel, so one index means the same file in both,
 * and Add and Remove change them together. Each file is charged its length plus kRecordBytes. A
 * record can be pointed at an enciphered copy, with its own name and length held in originals_
 * until they are restored.
 */
#include "engine/AttachedFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "core/CodePage.h"
#include "core/Module.h"
#include "engine/HiddenBlock.h"

namespace tovi {
namespace {

// Ignores case for ASCII letters only: "AB" equals "ab", while the bytes of accented letters must
// match exactly.
bool KeysEqual(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lx = (x >= 'A' && x <= 'Z') ? char(x + 32) : x;
               auto ly = (y >= 'A' && y <= 'Z') ? char(y + 32) : y;
               return lx == ly;
           });
}

}  // namespace

void AttachedFiles::SetCapacityForCarrierSize(int64_t carrierSize) {
    // A carrier of 8000 bytes gives 1000 - 41 = 959. One of 80 bytes gives -31, a negative
    // capacity with no room for even an empty file.
    capacity_ = int32_t(std::min<int64_t>(carrierSize / 8 - 41, INT32_MAX));
}

bool AttachedFiles::Takes(int64_t length) const {
    // Summed in 64 bits so that a large length cannot overflow; an exact fit is accepted.
    return length >= 0 && int64_t(bytesAdded_) + length + kRecordBytes <= capacity_;
}

void AttachedFiles::SetCounters(int32_t filesAdded, int32_t bytesAdded) {
    filesAdded_ = filesAdded;
    bytesAdded_ = bytesAdded;
}

int AttachedFiles::IndexOf(const std::string& key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (KeysEqual(keys_[i], key)) return int(i);
    return -1;
}

// The record stays owned by the list, so the pointer must not be used after Remove.
ClsFile* AttachedFiles::Find(const std::string& key) const {
    const int i = IndexOf(key);
    return i < 0 ? nullptr : records_[size_t(i)].get();
}

Outcome AttachedFiles::Add(const std::string& path, const std::string& key) {
    return Add(path, key, [this](int64_t length, const std::string&) {
        return Takes(length) ? Outcome{} : Outcome::NoRoom(kTooLong);
    });
}

// All checks come before the first change, so a refused file leaves the list and totals as they
// were.
Outcome AttachedFiles::Add(const std::string& path, const std::string& key, const Charge& takes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Outcome::Failed("File not found in AddFile");
    if (!FileExists(path)) return Outcome::Failed("Permission denied in AddFile");
    const int64_t charge = int64_t(st.st_size) + kRecordBytes;
    // The callback gets the bare length and the title, and has to add any overhead itself.
    if (Outcome o = takes(int64_t(st.st_size), GetFileTitle(GetShortName(path))); !o) return o;
    // No more than a reader takes from one carrier.
    if (filesAdded_ >= kMaxHiddenFiles)
        return Outcome::Failed("A carrier holds at most " + std::to_string(kMaxHiddenFiles) + " hidden files");
    // The key is checked last, as the list insertion that refuses it comes
    // after the capacity charge.
    if (IndexOf(key) >= 0)
        return Outcome::Failed("This key is already associated with an element of this collection in Tovi");
    auto rec = std::make_shared<ClsFile>();
    rec->KeyFile = Utf8Left(key, 3);
    // Padded with spaces to three characters, not bytes: "a" becomes "a" and two spaces. Lookups
    // use the full key in keys_, so keys that share their first three characters stay distinct.
    rec->KeyFile.append(3 - std::min<size_t>(3, Utf8Length(rec->KeyFile)), ' ');
    rec->filename = path;
    rec->FileTitle = GetFileTitle(GetShortName(path));
    rec->LenBytes = int32_t(st.st_size);
    // From the name, not the path: "sub/ab" and "ab" must carry the same
    // type, never a piece of the folder.
    rec->TypeFile = Utf8Right(GetFileTitle(path), 3);
    records_.push_back(rec);
    keys_.push_back(key);
    bytesAdded_ += int32_t(charge);
    filesAdded_ += 1;
    return {};
}

Outcome AttachedFiles::Remove(const std::string& key) {
    const int i = IndexOf(key);
    if (i < 0) return Outcome::Failed(kNoSuchKey);
    const ClsFile* rec = records_[size_t(i)].get();
    // originals_ is keyed by the record's address, so its entry must go with the record, or a
    // later record at the same address could match it.
    if (auto it = originals_.find(rec); it != originals_.end()) {
        RemoveTempFile(rec->filename);  // our enciphered copy of it, through the held folder
        originals_.erase(it);
    }
    bytesAdded_ -= rec->LenBytes + int32_t(kRecordBytes);
    records_.erase(records_.begin() + i);
    keys_.erase(keys_.begin() + i);
    filesAdded_ -= 1;
    return {};
}

// Use once per record before RestoreOriginals; a second call would save the copy's name as the
// original. The total follows the length: with 500 charged, a file of 100 replaced by a copy of
// 140 makes 540.
void AttachedFiles::UseEncipheredCopy(ClsFile& record, const std::string& copy, int32_t length) {
    originals_[&record] = {record.filename, record.LenBytes};
    record.filename = copy;
    bytesAdded_ = int32_t(int64_t(bytesAdded_) - record.LenBytes + length);
    record.LenBytes = length;
}

void AttachedFiles::RestoreOriginals() {
    for (auto& rec : records_) {
        auto it = originals_.find(rec.get());
        if (it == originals_.end()) continue;
        // Must come before the name is put back, while filename still means the copy and not the
        // user's file.
        RemoveTempFile(rec->filename);
        bytesAdded_ = int32_t(int64_t(bytesAdded_) - rec->LenBytes + it->second.length);
        rec->filename = it->second.filename;
        rec->LenBytes = it->second.length;
    }
    originals_.clear();
}

}  // namespace tovi
