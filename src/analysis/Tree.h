#pragma once
// The files of a folder tree to analyse, and the workers that analyse them.
// The walk never follows a symbolic link (so it neither leaves the tree nor
// loops through a link; the files a link inside the tree names are reached
// by the walk anyway), visits a folder once even when a mount shows it
// twice, and looks at an entry's type before opening it: FIFOs, devices and
// sockets are skipped without being opened. Regular files are sorted into
// carriers and others by the one carrier-kind decision.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovi::analysis {

struct TreeFile {
    std::string path;
    int32_t kind = 0;
};

struct TreeListing {
    std::vector<TreeFile> carriers;      // in the walk's order, names sorted within a folder
    uint64_t others = 0;                 // regular files that are not carriers
    uint64_t links = 0;                  // symbolic links, not followed
    uint64_t special = 0;                // FIFOs, devices, sockets
    std::vector<std::string> unreadable; // "path: reason" for folders that could not be read
};

// Lists the tree under `root` (a folder; a regular file is a tree of one).
TreeListing ListTree(const std::string& root);

// Calls work(i) for i in [0, count) on up to `workers` threads (0: one per
// core) and done(i) on the calling thread as each one finishes, in the order
// they finish.
void RunOnWorkers(size_t count, unsigned workers, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& done);

}  // namespace tovi::analysis
