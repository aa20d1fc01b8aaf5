#pragma once
// General helper routines shared by the engine, the wizards and the CLI.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tovi {

bool FileExists(const std::string& path);        // existing regular file that can be read
std::string GetShortName(const std::string& path);  // no short names here: the path itself
std::string GetFileTitle(const std::string& path);  // the file's name without its folder
std::string GetDisplayName(const std::string& path);
std::string RandomName(int count);

// Message pump seam: the GUI handles at most one pending event per call and
// returns whether it did; the CLI may return true at a steady rate; tests decide.
using PumpHandler = std::function<bool()>;
PumpHandler SetPumpHandler(PumpHandler handler);  // returns the previous handler
bool PumpMessage();                               // false when no handler is set
bool HasPumpHandler();                            // lets hot loops skip the calls when none is set

// Bit groups: element 0 is the bit of weight 128.
using BitGroup = std::array<float, 8>;
BitGroup ByteToBits(uint8_t b);
uint8_t BitsToByte(const BitGroup& g);

// Private per-process temporary folder (mode 0700, under TMPDIR or /tmp),
// created on first use and removed when the process ends normally.
// Returns an empty string when it cannot be created.
std::string TempFolder();
// The descriptor the folder was opened with when it was made (-1 without one).
int TempFolderFd();
// Empties and removes the folder through that descriptor, so a name swapped
// for a link never leads elsewhere; the folder's name is removed only while
// it still names the same folder. Async-signal-safe; later calls do nothing.
void RemoveTempFolderNow() noexcept;

// `name` made safe as one file-name component: no '/', NUL or control
// characters, never empty, "." or "..", and short enough for any file system
// (a long name is cut at a character boundary before its extension).
std::string SafeFileComponent(const std::string& name);

// Where a name's extension starts: its last dot, or the dot before it when
// the two mark a short compound such as ".tar.gz" (an inner part of one to
// four letters and digits with a letter among them), so that cutting or
// numbering a name keeps both; npos for a name without one (a leading dot
// does not count).
size_t ExtensionStart(const std::string& name);

// Creates a new, empty file inside TempFolder() exclusively (never opening an
// existing one) and returns its full path. The name is stem + ext made safe;
// when it is taken, a random part is added to the stem. Empty on failure.
// With `fd`, the new file stays open for writing there (the caller closes it).
std::string CreateTempFile(const std::string& stem, const std::string& ext, int* fd = nullptr);
// Whether `path` names a file directly inside TempFolder(), as CreateTempFile
// gives it.
bool IsTempPath(const std::string& path);
// Opens such a file relative to the folder's descriptor, never following a
// link, so a folder name swapped for a link never leads elsewhere. `flags`
// may not create. -1 with errno EXDEV for any other path.
int OpenTempFile(const std::string& path, int flags);
// Removes a file directly inside TempFolder(), by its name relative to the
// folder's descriptor; false for any other path or when it cannot be removed.
bool RemoveTempFile(const std::string& path);

// Once a password is in memory the process may no longer dump core nor be
// traced by another process of the same user.
void KeepOutOfCoreDumps();

}  // namespace tovi
