#pragma once
// Cipher service: a password-based file and text cipher with the behaviour of
// the CryptoAPI Enhanced provider, built on a small provider layer over nettle.
// Texts handed in and out (password, EncryptData/DecryptData data, digest form 2)
// are byte strings: one byte per character, Windows-1252 where they are text.
#include <cstdint>
#include <functional>
#include <string>

namespace tovi {

class clsEncryp {
public:
    // Number reported with failure code c is kErrBase + c.
    static constexpr int32_t kErrBase = -2147221504;

    // Events, in declaration order. Plain callbacks; unset ones are skipped.
    std::function<void()> EncryptionFileStart;
    std::function<void(int32_t lBytesProcessed, int32_t lTotalBytes)> EncryptionFileStatus;
    std::function<void()> EncryptionFileComplete;
    std::function<void()> DecryptionFileStart;
    std::function<void(int32_t lBytesProcessed, int32_t lTotalBytes)> DecryptionFileStatus;
    std::function<void()> DecryptionFileComplete;
    std::function<void()> HashFileStart;
    std::function<void(int32_t lBytesProcessed, int32_t lTotalBytes)> HashFileStatus;
    std::function<void()> HashFileComplete;
    std::function<void()> EncryptionDataStart;
    std::function<void()> EncryptionDataComplete;
    std::function<void()> DecryptionDataStart;
    std::function<void()> DecryptionDataComplete;
    std::function<void()> HashDataStart;
    std::function<void()> HashDataComplete;
    std::function<void(int32_t errNumber, std::string& ErrDescription)> SomeError;

    // "Let pending window messages run" once per chunk in the file loops.
    // Unset: nothing runs (the owner wires it to its message pump).
    std::function<void()> DoEvents;

    clsEncryp();
    ~clsEncryp();
    clsEncryp(const clsEncryp&) = delete;
    clsEncryp& operator=(const clsEncryp&) = delete;

    // Properties
    std::string Provider() const;
    int32_t ProviderKind() const;
    bool IsHashReady() const;
    bool IsHashDataReady() const;
    int32_t Speed() const;
    void Speed(int32_t newSpeed);
    int32_t ChunkSize() const;
    int32_t HashAlgorithm() const;
    void HashAlgorithm(int32_t hAlgoId);
    std::string Password() const;
    void Password(const std::string& sPassword);
    int32_t EncryptionAlgorithm() const;
    void EncryptionAlgorithm(int32_t ecEncryptID);
    int32_t CipherState() const;
    int32_t HashState() const;
    uint32_t EncryptionAlgId() const;
    uint32_t HashAlgId() const;
    // Whether EncryptToDestFile and DecryptToDestFile may replace an existing
    // destination (default true); when false one that exists is refused.
    bool ReplaceDestination() const;
    void ReplaceDestination(bool bReplace);

    // Texts (bytes in, bytes out)
    std::string EncryptData(const std::string& sData);
    std::string DecryptData(const std::string& sData);

    // Files to a destination
    void EncryptToDestFile(const std::string& sSourceFile, const std::string& sDestFile, int32_t WriteToOffset = 0);
    void DecryptToDestFile(const std::string& sSourceFile, const std::string& sDestFile, int32_t ReadFromOffset = 0);
    // The same for lTotalBytes enciphered bytes that `readNext` hands over in
    // order (it fills the whole buffer it is given, or returns false), so a
    // caller can decipher from where the bytes lie without a copy on disk.
    void DecryptStreamToDestFile(const std::function<bool(uint8_t*, size_t)>& readNext, int32_t lTotalBytes,
                                 const std::string& sDestFile);

    // The modern lock (encryption index 5): the UTF-8 name that travelled
    // inside a locked file, read with the password; empty after SomeError
    // (code 1012 for a wrong password or a damaged file).
    std::string LockedFileName(const std::string& sSourceFile);
    // The same, telling a name that travelled empty from a failure.
    bool LockedFileName(const std::string& sSourceFile, std::string& name);
    // Where the next file the modern lock enciphers goes: record `number`
    // (from 1) of `count` in one carrier, or 0 of 0 for a file on its own.
    // The body is bound to that place.
    void ModernPlace(int32_t number, int32_t count);
    // Wipes the modern lock's keys kept since the password was set: one
    // operation (a hide, an extract) derives each key once.
    void ForgetKeys();

    // Files in place
    void EncryptFile(const std::string& sSourceFile, int32_t ReadWriteOffset = 0);
    void DecryptFile(const std::string& sSourceFile, int32_t ReadWriteOffset = 0);

    // Hashing
    void CreateHash();
    void HashDigestData(const std::string& sData);
    void HashDigestFile(const std::string& sSourceFile);
    std::string GetDigestedData(int32_t echfFormat);
    void DestroyHash();

private:
    struct Impl;
    Impl* d_;
};

}  // namespace tovi
