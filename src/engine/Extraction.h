#pragma once
// The one way hidden files leave a carrier, for tovi-cli and the extract
// wizard alike: list the entries, name them, then write one entry to a
// destination, deciphered on the way when a password is given, streamed from
// the carrier piece by piece. Each step returns what came of it; the engine's
// and the cipher's events are held back for the length of a call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ClsStegano.h"

namespace tovi {

struct ExtractOutcome {
    enum class Kind {
        kWritten,        // the file is in place
        kCannotTell,     // in place, but this cipher cannot tell a wrong password
        kWrongPassword,  // wrong password, or a damaged body the cipher cannot tell from one
        kDamaged,        // the carrier or the hidden file cannot be read back
        kCannotWrite,    // the destination refused the file
    };
    Kind kind = Kind::kWritten;
    std::string message;  // what to tell the user; empty for kWritten
    int error = 0;        // errno of a failed write, 0 otherwise

    bool Written() const { return kind == Kind::kWritten || kind == Kind::kCannotTell; }
};

// What list and extract say of a carrier without hidden files they can find:
// a clean carrier and a keyed one without its password alike.
inline constexpr char kNothingHidden[] = "No hidden files found";

// What Find found in a carrier.
struct Found {
    enum class Kind {
        kVisibleBlock,   // the visible block's entries
        kKeyed,          // a keyed layout's entries, found with the password
        kNothing,        // no visible block, and nothing for the password (if any)
        kFailed,         // a visible block that cannot be read, or a carrier that cannot
    };
    Kind kind = Kind::kNothing;
    std::string why;   // for kFailed: the reason; empty when it was said already
};

class Extraction {
public:
    // Works on `engine`, whose ImageFile and CarrierKind are set.
    explicit Extraction(ClsStegano& engine);
    ~Extraction();
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // The one road to a carrier's hidden files: the visible block's entries,
    // every record checked first; without a visible block, when `password`
    // (UTF-8, as typed) is not empty, the entries of the first keyed layout
    // that opens with it, after one pass over the whole carrier (which a
    // clean carrier costs as well). A clean carrier, a wrong password and a
    // damaged keyed layout all give kNothing. The entries then go through
    // Names and Write alike.
    Found Find(const std::string& password, std::vector<ClsStegano::HiddenEntry>& out);
    // Whether the entries came from a keyed layout (after Find).
    bool Stealth() const;

    // Whether the entries are enciphered, and whether with the modern lock,
    // whose records carry neutral names.
    bool Locked() const;
    bool Modern() const;

    // The names the entries are written under, in their order, by the one
    // rule of ExtractNames. With a password and the modern lock, the real
    // names that travelled inside, reading each body's sealed name message
    // and nothing more; a name that cannot be read is left empty, with the
    // outcome of the first such in `failure`. A body that carries an empty
    // name gets its neutral one, and its place in `notes` (one a name, in
    // the same order) a sentence that says so; the other places stay empty.
    // `sizes`, when given, gets each entry's size as it will be written: the
    // real size read with the name where there is one, else the stored length.
    std::vector<std::string> Names(const std::vector<ClsStegano::HiddenEntry>& entries, const std::string& password,
                                   ExtractOutcome& failure, std::vector<std::string>& notes,
                                   std::vector<int64_t>* sizes = nullptr);

    // Writes `entry` to `dest` through the one output writer; deciphered with
    // `password` (UTF-8, as typed) when the entries are locked and it is not
    // empty, else as stored. `progress` gets the bytes of the entry done.
    ExtractOutcome Write(const ClsStegano::HiddenEntry& entry, const std::string& password, const std::string& dest,
                         bool replace, const std::function<void(int64_t)>& progress = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tovi
