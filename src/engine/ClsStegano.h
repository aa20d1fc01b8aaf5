#pragma once
// The steganography engine: hides attached files in a carrier through the
// chosen layout (the visible block, or a keyed one chosen by its cipher) and
// extracts the visible block's again. Reports only through its two events.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cipher/clsEncryp.h"
#include "engine/ClsFile.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi {

class ClsStegano {
public:
    std::function<void(int32_t prcDone, const std::string& strStatus)> StatusChanged;
    std::function<void(const std::string& strDescription)> SomeError;

    ClsStegano();
    ~ClsStegano();
    ClsStegano(const ClsStegano&) = delete;
    ClsStegano& operator=(const ClsStegano&) = delete;

    std::string ImageFile() const;
    void ImageFile(const std::string& vNewValue);
    // What kind of carrier ImageFile is (kCarrierBitmap, kCarrierWave, ...),
    // set by whoever chose the carrier; the engine reads and writes it by this
    // kind alone. Each engine has its own, so two wizards never disturb each other.
    int32_t CarrierKind() const;
    void CarrierKind(int32_t kind);
    std::string OutputImageFile() const;
    void OutputImageFile(const std::string& sNewFile);
    // Whether Save2File and UnLockMe may replace an existing file (default
    // true); when false an existing destination is refused and kept.
    bool ReplaceOutput() const;
    void ReplaceOutput(bool bReplace);
    int32_t FilesAdded() const;
    int32_t BytesAdded() const;
    int32_t BytesTotal() const;
    // What one more file of `length` bytes named `title` (UTF-8) would add to
    // BytesAdded with the chosen layout.
    int64_t BytesFor(int64_t length, const std::string& title) const;
    std::string ImgSize() const;
    bool EncrypMe() const;
    void EncrypMe(bool bNewEncryp);
    bool areLock() const;
    void areLock(bool bNewLock);
    int32_t EncryptionAlgorithm() const;
    void EncryptionAlgorithm(int32_t v);
    int32_t HashAlgorithm() const;
    void HashAlgorithm(int32_t v);
    std::string Pwd() const;
    void Pwd(const std::string& v);   // bytes (Windows-1252)

    bool AddFile(const std::string& strFile, const std::string& strTitle, const std::string& Key);
    // Whether the last AddFile refused its file for want of room in the
    // carrier (BytesFor and BytesTotal then tell by how much), rather than for
    // the rate cap, the file itself or its key.
    bool AddRefusedForRoom() const;
    bool RemoveFile(const std::string& Key);
    ClsFile* GetFile(const std::string& Key);   // nullptr when absent (after SomeError)

    // Iteration in insertion order (NewEnum).
    using iterator = std::vector<std::shared_ptr<ClsFile>>::const_iterator;
    iterator begin() const;
    iterator end() const;

    // With EncrypMe(true) and the cipher of a keyed layout (the stealth
    // layout's, algorithms::kStealth), Encodeit hides through that layout
    // (no visible block) and refuses, via SomeError, above its rate cap
    // unless AllowDetectable(true). AddFile, BytesTotal, BytesAdded and
    // LargestFile follow the chosen layout's charge and room.
    bool AllowDetectable() const;
    void AllowDetectable(bool allow);
    // Whether the chosen layout is the visible block (no keyed layout chosen).
    bool VisibleBlockChosen() const;

    void Encodeit();
    void Join_Data_Files_();
    void Save2File();
    bool Decodeit();
    void UnLockMe(const std::string& strLockFile, const std::string& DestFile);
    // For a carrier locked with the modern lock: the real (UTF-8) name that
    // travelled inside an extracted copy, read with Pwd; empty otherwise, and
    // after SomeError when the password is wrong or the copy damaged. A copy
    // that carries an empty name gets its neutral one (locked01.dat, ...),
    // after SomeError says so.
    std::string UnlockedName(const std::string& strLockFile);

    // What the carrier holds, without writing anything: finds the signature,
    // reads the header values (areLock, EncryptionAlgorithm and HashAlgorithm
    // follow them as after Decodeit) and walks the records, reading only their
    // bytes and skipping the bodies. The attached file list is left alone.
    // False, after SomeError with Decodeit's texts, when Decodeit would fail
    // before writing; `out` is then empty.
    struct HiddenEntry {
        std::string type;    // UTF-8, three characters, padding kept
        int32_t length = 0;
        std::string title;   // UTF-8, trailing blanks removed
        uint64_t bodyOffset = 0;  // where the body starts in the block
        int32_t number = 0;       // the record's place, from 1
    };
    bool ListHidden(std::vector<HiddenEntry>& out);
    // After Decodeit, ListHidden or WalkHidden said why not: whether the
    // carrier was read and holds no visible block at all (rather than a
    // damaged one, or a carrier that cannot be read).
    bool NoVisibleBlock() const;
    // ListHidden without collecting: `found` gets the header's file count
    // once the header is read, then `each` gets every entry as it is read
    // (false from it stops the walk, with true). The entries given stay
    // readable with ReadHidden. False after SomeError when the header is not
    // found, or at the first damaged record, after the entries before it.
    bool WalkHidden(const std::function<void(int32_t files)>& found,
                    const std::function<bool(const HiddenEntry&)>& each);

    // After ListHidden: n bytes of the body of one of the entries it gave,
    // from `offset` on, recovered from the carrier (kept open since) into
    // `dst`, for callers that write each hidden file straight to its place.
    // False after SomeError when the carrier cannot be read or has changed.
    bool ReadHidden(const HiddenEntry& entry, int64_t offset, uint8_t* dst, size_t n);
    // The length of the largest file that AddFile and a join after it would
    // still take, besides the files already attached, as the chosen layout
    // charges it (a keyed layout counts an empty name and keeps under its
    // rate cap unless a detectable carrier is allowed). Reads the carrier's
    // header as Encodeit does; false, after SomeError with the text a join
    // would give, when the carrier cannot be read or cannot take even an
    // empty file (`bytes` is then -1 for the latter, 0 for the former).
    bool LargestFile(int64_t& bytes);

    // True when the last Encodeit reached "Encode done!" (lets callers tell a
    // failed join from a good one without parsing texts).
    bool EncodeSucceeded() const;
    // True when the last Save2File wrote the output.
    bool SaveSucceeded() const;

    clsEncryp& Cipher();   // myEncryp, for callers that listen to its events

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tovi
