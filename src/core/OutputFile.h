#pragma once
// The one way this program writes an output file. The new content goes to a
// private temporary file beside the file it will replace and takes its place
// only on Commit, so a failure or a kill never leaves a partial file and an
// existing file is either kept whole or replaced whole.
//
// Where a save lands:
// - a symbolic link is followed to the file it names (a dangling link: the
//   file it names is created); that file is replaced, the link stays a link;
//   no link on the way, the file's or a folder's, is followed where the
//   kernel's guard for shared folders would refuse it: in a sticky folder
//   anyone may write to, when it belongs neither to us nor to the folder's
//   owner;
// - an existing folder, device, FIFO or socket is refused;
// - an existing file without any write permission bit is refused, even for
//   root, and so is one this process may not write;
// - a replaced file keeps its permission bits, less set-user-id and
//   set-group-id, and, where the process may, its owner and group; a new
//   file gets 0666 less the umask;
// - the file lands in the folder the destination named at Open, which is
//   walked to a part at a time and held open, so a folder swapped for a link
//   meanwhile cannot redirect it: Commit refuses when that path leads to
//   another folder by then.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovi {

// What a step came to: ok, or the errno value and a sentence that names the
// destination as the caller gave it. Callers map it to their own errors.
struct OutputOutcome {
    bool ok = true;
    int error = 0;
    std::string message;
    explicit operator bool() const { return ok; }
};

struct OutputOptions {
    // false: a destination name that exists in any form (even a dangling
    // link) is refused with EEXIST, and Commit never replaces a file that
    // appeared meanwhile.
    bool replace = true;
    // The first bytes of the file being replaced are copied into the new one
    // (zeros past its end, or for a new file); writes start after them.
    int64_t keepPrefix = 0;
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // abandons what was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Applies the destination rule without writing anything; `target` gets
    // the file that would be replaced or created.
    static OutputOutcome Check(const std::string& destination, bool replace, std::string* target = nullptr);

    // The folder outputs are to go into, by the same rules: an existing
    // folder is taken (a link to one is followed unless it was planted, as
    // above); a missing one is made inside its existing parent, never through
    // a planted link, with mkdir's mode (0777 less the umask: 0755 or 0700 as
    // the user's umask has it). With `create` false nothing is made: the
    // refusals come at once. `missing` tells whether the folder was missing
    // (and, with `create`, is now made). A refusal says which part is wrong:
    // a missing parent, or a file where a folder should be.
    static OutputOutcome Folder(const std::string& path, bool create, bool* missing = nullptr);

    // Resolves the destination and creates the temporary file (mode 0600: it
    // may hold deciphered text until Commit).
    OutputOutcome Open(const std::string& destination, const OutputOptions& options = {});
    OutputOutcome Write(const void* data, size_t n);
    OutputOutcome WriteAt(const void* data, size_t n, int64_t offset);
    // For callers that write through the descriptor themselves (its file
    // position is where Write continues).
    int Fd() const { return fd_; }
    // Gives the file its final mode and owner and moves it into place.
    OutputOutcome Commit();
    // Removes the temporary file; nothing happens to the destination.
    void Abandon();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Target() const { return target_; }
    const std::string& TempPath() const { return temp_; }

private:
    OutputOutcome Fail(int error, const std::string& what);
    int fd_ = -1;
    int slot_ = -1;
    int dirFd_ = -1;   // the temporary file's folder: it is known by this and tempName_
    bool replace_ = true;
    std::string destination_, target_, temp_, tempName_;
};

// Unlinks every temporary output that is neither committed nor abandoned.
// Async-signal-safe: meant for signal handlers.
void RemovePendingOutputs() noexcept;

}  // namespace tovi
