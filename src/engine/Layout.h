#pragma once
// Where a hide puts the attached files in a carrier. The engine asks the
// chosen layout and never which one it is: the visible block (signature,
// header and records, in any cipher or none) is the default; a keyed layout
// leaves no trace without its password and is chosen by its row of the
// cipher table. Adding one is a new file and a row in KeyedLayouts().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Outcome.h"
#include "engine/AttachedFiles.h"
#include "engine/BlockWriter.h"
#include "engine/stealth/StealthSeal.h"

namespace tovi {

// The engine's settings a layout works from, read when asked (they change
// between calls).
struct LayoutContext {
    const std::string& image;      // the carrier's path
    const int32_t& kind;           // the carrier kind it is read as
    AttachedFiles& files;          // a hide may undo an earlier one's enciphered copies
    const bool& allowDetectable;   // a keyed layout may hide above its rate cap
    StatusFn status;
};

class Layout {
public:
    virtual ~Layout() = default;

    // The charge of one more attached file of `length` bytes named `title`
    // (UTF-8), as AddFile makes it: nothing, or why the file is refused.
    virtual Outcome Charge(int64_t length, const std::string& title) const = 0;
    // For LargestFile, after the engine read the carrier's header: whether
    // this layout can use the carrier at all, then whether the carrier takes
    // one more file of `length` bytes with an empty name. Each answer that
    // holds for a length holds for every shorter one.
    virtual Outcome Usable() { return {}; }
    virtual Outcome Fits(int64_t length) const = 0;
    // What the attached files take and the room the carrier has, in the same
    // units, as the engine's BytesAdded and BytesTotal give them; what one
    // file of `length` bytes named `title` adds to the first.
    virtual int32_t Taken() const = 0;
    virtual int64_t Takes(int64_t length, const std::string& title) const = 0;
    virtual int32_t Room() const = 0;

    // The hide pass. Prepare reads the attached files and the carrier and
    // gets everything ready with `password` (as the engine was given it);
    // Join decides where every bit goes (as many passes over the carrier as
    // the layout needs); Write makes the output carrier, and may be called
    // again for another output of the same hide.
    virtual Outcome Prepare(const std::string& password) = 0;
    virtual Outcome Join() = 0;
    virtual Outcome Write(const std::string& dest, bool replace) = 0;
};

// What a keyed layout finds in a carrier: each file's full UTF-8 name and body.
using FoundFile = stealth::HiddenFile;

// A keyed layout: the cipher index that chooses it, the carrier kinds it
// serves (none listed: every kind), how to make one for an engine, and its
// look, one read of the carrier `path` read as `kind` with the password
// (UTF-8, as typed). The look gives nothing for a clean carrier, a wrong
// password and a damaged one alike; `why` is then the carrier's own failure
// when it cannot be read at all, else empty.
//
// A hide takes the first row of its cipher that serves the carrier's kind;
// a look tries every row that serves it, in table order, so that a kind
// that moved to a newer layout still reads carriers of the older one.
struct KeyedLayout {
    int32_t cipher;
    std::vector<int32_t> kinds;
    std::unique_ptr<Layout> (*make)(const LayoutContext& context);
    std::optional<std::vector<FoundFile>> (*look)(const std::string& path, int32_t kind, const std::string& password,
                                                  std::string& why);
    bool Serves(int32_t kind) const;
};
const std::vector<KeyedLayout>& KeyedLayouts();
// The row that hides with `cipher` in a carrier of `kind`, or nullptr.
const KeyedLayout* KeyedLayoutFor(int32_t cipher, int32_t kind);

}  // namespace tovi
