/*
 * Walks a folder tree into a classified listing, and separately spreads indexed jobs over threads.
 * ListTree stats the root and gives it to Entry, which sorts it by type; Folder reads one
 * directory and passes its children back to Entry, so the two recurse over one shared Walk.
 * RunOnWorkers shares a counter and a locked queue between its threads and the caller, which
 * reports each finished job.
 */
#include "analysis/Tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "engine/carrier/CarrierKind.h"

namespace tovi::analysis {
namespace {

struct Walk {
    TreeListing out;
    std::set<std::pair<dev_t, ino_t>> folders;

    void Entry(const std::string& path, const struct stat& st) {
        if (S_ISLNK(st.st_mode)) {
            ++out.links;
        } else if (S_ISDIR(st.st_mode)) {
            Folder(path, st);
        } else if (S_ISREG(st.st_mode)) {
            const int32_t kind = CarrierKindOf(path);
            if (kind == kCarrierNone)
                ++out.others;
            else
                out.carriers.push_back({path, kind});
        } else {
            ++out.special;
        }
    }

    void Folder(const std::string& path, const struct stat& st) {
        // Device and inode identify a folder whatever path leads to it; a second meeting returns
        // without being counted.
        if (!folders.insert({st.st_dev, st.st_ino}).second) return;
        // The entry may have changed since its stat: O_NOFOLLOW and O_DIRECTORY make the open fail
        // if it is now a link or not a folder.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            // The message is built before close, which could overwrite errno.
            out.unreadable.push_back(path + ": " + std::strerror(errno));
            if (fd >= 0) ::close(fd);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, struct stat>> entries;
        for (const std::string& name : names) {
            struct stat s {};
            const std::string child = path + (path.ends_with('/') ? "" : "/") + name;
            if (::fstatat(::dirfd(dir), name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
                out.unreadable.push_back(child + ": " + std::strerror(errno));
                continue;
            }
            entries.emplace_back(child, s);
        }
        ::closedir(dir);   // before going deeper: a deep tree holds no descriptors
        for (const auto& [child, s] : entries) Entry(child, s);
    }
};

}  // namespace

TreeListing ListTree(const std::string& root) {
    Walk w;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
        w.out.unreadable.push_back(root + ": " + std::strerror(errno));
        return w.out;
    }
    w.Entry(root, st);
    return w.out;
}

void RunOnWorkers(size_t count, unsigned workers, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& done) {
    // hardware_concurrency may return 0, hence the floor of one.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    // Eight workers for two jobs become two; with no jobs one thread still starts and ends at
    // once.
    workers = unsigned(std::min<size_t>(workers, std::max<size_t>(count, 1)));
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable ready;
    std::deque<size_t> finished;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < count;) {
                work(i);
                std::lock_guard<std::mutex> lock(m);
                finished.push_back(i);
                ready.notify_one();
            }
        });
    for (size_t reported = 0; reported < count; ++reported) {
        size_t i;
        {
            std::unique_lock<std::mutex> lock(m);
            // The predicate also catches a job queued before this wait began, whose notification
            // found no waiter.
            ready.wait(lock, [&] { return !finished.empty(); });
            i = finished.front();
            finished.pop_front();
        }
        // Runs with the lock released, so a slow done does not keep workers from queueing their
        // results.
        done(i);
    }
    for (std::thread& t : threads) t.join();
}

}  // namespace tovi::analysis
