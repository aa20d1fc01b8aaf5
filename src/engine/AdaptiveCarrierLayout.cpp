/*
 * Loads the samples of a picture, sound or JPEG carrier into memory, then counts them, hides files
 * in them or looks for hidden files there. ReadAdaptiveSamples fills one AdaptiveSamples, whose
 * Count, Hide and Look work on whichever of its arrays holds the samples. A hide runs in the order
 * Prepare, Join, Write: the carrier opened by Prepare stays open, Join changes the samples in
 * memory, and Write combines them with that open file. Size questions before a hide share one
 * cached count. A carrier above the sample limit is handed to first_ instead.
 */
#include <sodium.h>

#include <algorithm>
#include <climits>

#include "core/OutputFile.h"
#include "core/PosixIo.h"
#include "engine/AdaptiveCarrier.h"
#include "engine/carrier/JpegCarrier.h"
#include "engine/stealth/JpegCosts.h"
#include "engine/stealth/StealthPlan.h"

namespace tovi {
namespace ad = stealth::adaptive;

namespace {

constexpr char kNoSamples[] =
    "The stealth layout needs 8-bit pictures (gray, RGB, RGBA) or 8-, 16- or 24-bit PCM sounds; "
    "this carrier's samples are none of them.";
constexpr char kNoRoom[] =
    "The attached files cannot be hidden: this carrier's changeable samples are too few or too clustered for them. "
    "Attach less, or choose a larger or busier carrier.";

// How the carrier's samples lie, as the cost functions take them; nothing
// when they are not a grid the layout can index.
std::optional<stealth::Shape> ShapeOf(const SampleLayout& l) {
    // Width and rows are checked before they are narrowed to 32 bits below; a larger value would
    // wrap to a small shape that looks valid.
    if (!l.Known() || l.bytesPerSample > 3 || l.width > UINT32_MAX || l.rows > UINT32_MAX) return std::nullopt;
    stealth::Shape s;
    s.width = uint32_t(l.width);
    s.channels = l.channels;
    if (l.isSound) {
        // Sounds return from this branch before the one-byte rule further down, so 16- and 24-bit
        // sounds pass while pictures of that depth are refused.
        if (l.rows != 1) return std::nullopt;
        s.kind = stealth::Shape::Kind::kSound;
        s.height = 1;
        return s;
    }
    // Rows may be padded but not overlap: an RGB picture 100 pixels wide needs a stride of at
    // least 300.
    if (l.bytesPerSample != 1 || l.rowStride < l.width * l.channels) return std::nullopt;
    s.kind = stealth::Shape::Kind::kPicture;
    s.height = uint32_t(l.rows);
    s.stride = l.rowStride;
    return s;
}

// Null for a missing carrier as well as for any other kind, so callers use the result to choose
// between the JPEG path and the plain one.
JpegCarrier* JpegOf(const CarrierFile& cf) {
    return cf.carrier && cf.carrier->Kind() == kCarrierJpeg ? dynamic_cast<JpegCarrier*>(cf.carrier.get()) : nullptr;
}

// A JPEG picture's samples: every AC coefficient, with its UERD costs.
Outcome ReadJpegSamples(CarrierFile& cf, JpegCarrier& jpeg, AdaptiveSamples& out, bool withCosts) {
    std::vector<stealth::JpegPlane> planes;
    if (Outcome o = jpeg.AdaptivePlanes(cf.fd, planes); !o) return o;
    const uint64_t n = stealth::JpegSampleCount(planes);
    // Checked before the reserve and before n is narrowed to 32 bits for the shape.
    if (n > kAdaptiveMaxSamples)
        return Outcome::Failed("The carrier has too many samples for the adaptive stealth layout");
    // The coefficients of all planes are laid end to end as one row of n samples with one channel.
    out.shape = {stealth::Shape::Kind::kCoefficients, uint32_t(n), 1, 1, 0};
    out.range = {-stealth::kJpegAcLimit, stealth::kJpegAcLimit};
    out.values.reserve(n);
    for (const stealth::JpegPlane& p : planes)
        for (uint32_t r = 0; r < p.blockRows; ++r)
            for (uint32_t c = 0; c < p.blockCols; ++c) {
                // Starting at b + 1 leaves out the DC coefficient, so each block gives 63 of its
                // 64 values. The uses and costs taken from the same planes are matched to these
                // values by index, so this order of plane, block row and block column must not
                // change on its own.
                const int16_t* b = p.rows[r] + size_t(c) * stealth::kBlockCoefficients;
                out.values.insert(out.values.end(), b + 1, b + stealth::kBlockCoefficients);
            }
    out.use = stealth::JpegSampleUses(planes);
    out.nonzeroAc = stealth::JpegNonzeroAc(planes);
    if (withCosts) out.costs = stealth::JpegChangeCosts(planes);
    return {};
}

}  // namespace

// A carrier whose planes or shape cannot be had counts as not oversized. The caller then goes on
// to read it, and that read gives the real reason for the failure.
bool AdaptiveOversized(const CarrierFile& cf) {
    if (JpegCarrier* jpeg = JpegOf(cf)) {
        std::vector<stealth::JpegPlane> planes;
        return jpeg->AdaptivePlanes(cf.fd, planes) && stealth::JpegSampleCount(planes) > kAdaptiveMaxSamples;
    }
    const std::optional<stealth::Shape> shape = cf.carrier ? ShapeOf(cf.carrier->StealthShape()) : std::nullopt;
    return shape && shape->Samples() > kAdaptiveMaxSamples;
}

// Everything is cleared first so that `out` can be used again, and at most one of values, bytes
// and shorts is filled. JPEG samples ignore `compact` and go to values, which is where Write takes
// them from.
Outcome ReadAdaptiveSamples(CarrierFile& cf, AdaptiveSamples& out, bool withCosts, bool compact) {
    out.values.clear();
    out.use.clear();
    out.bytes.clear();
    out.shorts.clear();
    out.costs.clear();
    out.nonzeroAc.reset();
    if (JpegCarrier* jpeg = JpegOf(cf)) return ReadJpegSamples(cf, *jpeg, out, withCosts);
    Carrier& c = *cf.carrier;
    // Asked before the shape, so that the carrier's own reason is given in place of the general
    // kNoSamples text.
    if (std::string why = c.StealthProblem(); !why.empty()) return Outcome::Failed(why);
    const std::optional<stealth::Shape> shape = ShapeOf(c.StealthShape());
    if (!shape) return Outcome::Failed(kNoSamples);
    if (shape->Samples() > kAdaptiveMaxSamples)
        return Outcome::Failed("The carrier has too many samples for the adaptive stealth layout");
    out.shape = *shape;
    out.range = c.StealthRange();
    const uint64_t total = shape->Samples();
    // A range within 0..255 goes to bytes, one within -32768..32767 to shorts, and a wider one,
    // such as that of 24-bit sound, stays in values. These tests are what let the inserts below
    // narrow each sample without loss.
    const bool asBytes = compact && out.range.lo >= 0 && out.range.hi <= 255;
    const bool asShorts = compact && !asBytes && out.range.lo >= INT16_MIN && out.range.hi <= INT16_MAX;
    // Reserved for what the header claims (at most kAdaptiveMaxSamples), but
    // filled only as the samples come: a header that lies costs address
    // space, not memory.
    if (asBytes)
        out.bytes.reserve(total);
    else if (asShorts)
        out.shorts.reserve(total);
    else
        out.values.reserve(total);
    uint64_t got = 0;
    bool flagged = false;   // whether any sample so far was not free
    const Outcome o = c.ReadStealth(cf.fd, [&](const int32_t* v, const uint8_t* uses, size_t n) {
        // The use list is started only at the first sample that is not free, and the samples
        // before this batch are then filled in as free. If 1000 free samples came first and this
        // batch of 500 has one that is not, use gets 1000 entries here and 500 below. A carrier
        // with only free samples keeps the list empty.
        if (uses && !flagged && std::any_of(uses, uses + n, [](uint8_t u) { return u != kFree; })) {
            flagged = true;
            out.use.reserve(total);
            out.use.assign(got, kFree);
        }
        if (asBytes)
            out.bytes.insert(out.bytes.end(), v, v + n);
        else if (asShorts)
            out.shorts.insert(out.shorts.end(), v, v + n);
        else
            out.values.insert(out.values.end(), v, v + n);
        got += n;
        // Once started, the list must grow with every batch, even one that brings no uses, or its
        // entries would no longer line up with the samples.
        if (flagged) {
            if (uses)
                out.use.insert(out.use.end(), uses, uses + n);
            else
                out.use.insert(out.use.end(), n, kFree);
        }
        // False once more samples have come than the shape holds, so a longer stream cannot go on
        // filling memory.
        return got <= total;
    });
    if (!o) return o;
    // Too many samples are refused here as well as too few, because the shape is used to index
    // exactly `total` of them.
    if (got != total) return Outcome::Failed("The selected image is shorter than its header states");
    return {};
}

// A range that runs past the end is cut short: with 100 samples, asking for 20 from 90 copies 10.
// The rest of `out` is left as it was, and the caller is not told.
void AdaptiveSamples::CopyOut(int32_t* out, uint64_t first, size_t n) const {
    const uint64_t size = Size();
    if (first >= size) return;
    n = size_t(std::min<uint64_t>(n, size - first));
    const auto at = std::ptrdiff_t(first);
    if (!bytes.empty())
        std::copy_n(bytes.begin() + at, n, out);
    else if (!shorts.empty())
        std::copy_n(shorts.begin() + at, n, out);
    else
        std::copy_n(values.begin() + at, n, out);
}

// View covers only values, so the compact forms build their own view here. Those views carry no
// costs and lose nothing by it, since only JPEG samples bring costs and they are never compact.
ad::Count AdaptiveSamples::Count() const {
    const uint8_t* u = use.empty() ? nullptr : use.data();
    if (!bytes.empty()) return ad::CountSamples(ad::Samples8{bytes.data(), u, shape, range.lo, range.hi});
    if (!shorts.empty()) return ad::CountSamples(ad::Samples16{shorts.data(), u, shape, range.lo, range.hi});
    return ad::CountSamples(View());
}

// The array is passed both as the place to change and as the view to read, so the samples are
// changed in place and CopyOut gives the changed ones afterwards.
ad::HideReport AdaptiveSamples::Hide(const std::vector<stealth::HiddenFile>& files, const std::string& password,
                                     bool allowAboveCap) {
    const uint8_t* u = use.empty() ? nullptr : use.data();
    if (!bytes.empty())
        return ad::Hide(bytes.data(), ad::Samples8{bytes.data(), u, shape, range.lo, range.hi}, files, password,
                        allowAboveCap);
    if (!shorts.empty())
        return ad::Hide(shorts.data(), ad::Samples16{shorts.data(), u, shape, range.lo, range.hi}, files, password,
                        allowAboveCap);
    return ad::Hide(values, View(), files, password, allowAboveCap);
}

std::optional<std::vector<stealth::HiddenFile>> AdaptiveSamples::Look(const std::string& password,
                                                                      passwordkey::KeyCache& keys) const {
    const uint8_t* u = use.empty() ? nullptr : use.data();
    if (!bytes.empty()) return ad::Look(ad::Samples8{bytes.data(), u, shape, range.lo, range.hi}, password, keys);
    if (!shorts.empty()) return ad::Look(ad::Samples16{shorts.data(), u, shape, range.lo, range.hi}, password, keys);
    return ad::Look(View(), password, keys);
}

Outcome AdaptiveCount(const std::string& path, int32_t kind, ad::Count& count) {
    count = {};
    CarrierFile cf;
    if (Outcome o = OpenKeyedCarrier(cf, path, kind); !o) return o;
    AdaptiveSamples s;
    if (Outcome o = ReadAdaptiveSamples(cf, s, true, true); !o) return o;
    count = s.Count();
    return {};
}

// The capacity under the cap is tried first, so allowDetectable matters only for a payload above
// it. A capacity that is empty counts as no room.
Outcome AdaptiveFits(uint64_t plainBytes, ad::Count count, bool allowDetectable, const char* tooLarge) {
    const std::optional<uint64_t> atCap = ad::PlainCapacity(count, false);
    if (atCap && plainBytes <= *atCap) return {};
    if (allowDetectable) {
        const std::optional<uint64_t> most = ad::PlainCapacity(count, true);
        return most && plainBytes <= *most ? Outcome{} : Outcome::NoRoom(tooLarge);
    }
    // Under the cap the rate is what refuses, even where no rate would take
    // the files: the cap is the limit the user can act on.
    // A JPEG picture's rate is per nonzero AC coefficient.
    const std::optional<int> cls = ad::ClassFor(plainBytes);
    // Zero is possible here, for instance in a JPEG picture with no nonzero AC coefficient, and is
    // refused before the division.
    const uint64_t per = count.nonzeroAc ? *count.nonzeroAc : count.dry;
    if (!cls || per == 0) return Outcome::NoRoom(tooLarge);
    // Eight bits per sealed byte: a size class of 1000 sealed bytes over 80000 samples gives a
    // rate of 0.1.
    const double rate = 8.0 * double(ad::SealedBytes(*cls)) / double(per);
    if (count.nonzeroAc) return Outcome::Failed(AboveCapText(rate, AdaptiveJpegCapRate(), "nonzero AC coefficient"));
    return Outcome::Failed(AboveCapText(rate, AdaptiveCapRate()));
}

double AdaptiveCapRate() { return 1.0 / double(ad::kCapSamplesPerBit); }
double AdaptiveJpegCapRate() { return double(ad::kJpegCapBitsPerHundred) / 100.0; }

std::optional<std::vector<stealth::HiddenFile>> AdaptiveLook(const std::string& path, int32_t kind,
                                                             const std::string& password, std::string& why) {
    why.clear();
    CarrierFile cf;
    if (Outcome o = OpenKeyedCarrier(cf, path, kind); !o) {
        // Only a file that cannot be read says so; any other carrier holds nothing.
        if (cf.carrier == nullptr && FileLength(path) < 0) why = o.message;
        return std::nullopt;
    }
    // A carrier this layout does not take holds nothing in it.
    AdaptiveSamples s;
    // `why` stays empty here, which tells the caller that nothing was found, as opposed to a file
    // that could not be read.
    if (AdaptiveOversized(cf) || !ReadAdaptiveSamples(cf, s, false, true)) return std::nullopt;
    passwordkey::KeyCache keys;
    return s.Look(password, keys);
}

// ---------------------------------------------------------------- the layout

AdaptiveCarrierLayout::~AdaptiveCarrierLayout() { Forget(); }

// Ends a hide at any stage. It leaves report_ and the cached count alone, and Join depends on that
// when it reads report_.failure after calling this.
void AdaptiveCarrierLayout::Forget() {
    delegated_ = false;
    carrier_.Close();
    samples_ = {};
    bodies_.Wipe();
    // Overwritten before the clear, which only sets the length to zero and may leave the
    // characters in the buffer.
    sodium_memzero(password_.data(), password_.size());
    password_.clear();
    ready_ = joined_ = false;
}

// Failures are cached like counts, so an unusable carrier is not read again until its path, kind
// or modification time changes. The returned reference is to a member that the next recount
// overwrites.
const Outcome& AdaptiveCarrierLayout::Counted(std::optional<ad::Count>& count) const {
    const int64_t mtime = FileMtime(c_.image);
    if (countedFor_ != c_.image || countedKind_ != c_.kind || countedMtime_ != mtime) {
        countedFor_ = c_.image;
        countedKind_ = c_.kind;
        countedMtime_ = mtime;
        ad::Count n;
        CarrierFile cf;
        // A carrier that fails to open leaves this false, so AdaptiveCount below tries it again
        // and supplies the message.
        oversized_ = OpenKeyedCarrier(cf, c_.image, c_.kind) && AdaptiveOversized(cf);
        cf.Close();
        counted_ = oversized_ ? Outcome::Failed("The carrier has too many samples for the adaptive stealth layout")
                              : AdaptiveCount(c_.image, c_.kind, n);
        count_ = counted_ ? std::optional<ad::Count>(n) : std::nullopt;
    }
    count = count_;
    return counted_;
}

// Counted is called for its effect on oversized_, so the first question about a carrier costs a
// full pass over its samples.
bool AdaptiveCarrierLayout::Oversized() const {
    std::optional<ad::Count> count;
    Counted(count);
    return oversized_;
}

// The same check as the hide's, on the sealed payload the files would make.
Outcome AdaptiveCarrierLayout::Charge(int64_t length, const std::string& title) const {
    if (Oversized()) return first_.Charge(length, title);
    std::optional<ad::Count> count;
    // A carrier that cannot be counted is refused here as too long for any file; Usable is the one
    // that gives the actual reason.
    if (length < 0 || !Counted(count)) return Outcome::NoRoom(AttachedFiles::kTooLong);
    // The count field is charged once, then the new file's stream and those of the files already
    // attached.
    const uint64_t plain = stealth::kCountBytes + StreamBytes(title, uint64_t(length)) + TakenBytes(c_.files);
    return AdaptiveFits(plain, *count, c_.allowDetectable, AttachedFiles::kTooLong);
}

// A carrier the layout cannot use says why.
Outcome AdaptiveCarrierLayout::Usable() {
    if (Oversized()) return first_.Usable();
    std::optional<ad::Count> count;
    return Counted(count);
}

int32_t AdaptiveCarrierLayout::Taken() const { return int32_t(std::min<uint64_t>(TakenBytes(c_.files), INT32_MAX)); }

int64_t AdaptiveCarrierLayout::Takes(int64_t length, const std::string& title) const {
    return int64_t(StreamBytes(title, uint64_t(length)));
}

int32_t AdaptiveCarrierLayout::Room() const {
    if (Oversized()) return first_.Room();
    std::optional<ad::Count> count;
    Counted(count);
    // The capacity under the cap is used even when a detectable carrier is allowed, so Charge may
    // accept more than this reports. Files already attached are not subtracted.
    const std::optional<uint64_t> plain = count ? ad::PlainCapacity(*count, false) : std::nullopt;
    // Tested before the subtraction, which is unsigned and would wrap to a huge room.
    if (!plain || *plain < stealth::kCountBytes) return 0;
    return int32_t(std::min<uint64_t>(*plain - stealth::kCountBytes, INT32_MAX));
}

Outcome AdaptiveCarrierLayout::Prepare(const std::string& password) {
    Forget();
    if (Oversized()) {
        // Set after Forget, which clears it. Join and Write go by this flag and do not ask
        // Oversized again, so one hide stays with one layout even if the file changes in between.
        delegated_ = true;
        return first_.Prepare(password);
    }
    c_.files.RestoreOriginals();   // an earlier enciphered join must not leave copies in the records
    // Nothing read for a hide that cannot go on is kept.
    const auto failed = [this](Outcome o) {
        Forget();
        return o;
    };
    if (c_.status) c_.status(0, "Reading file to attach...");
    if (Outcome o = ReadAttached(c_.files, bodies_); !o) return failed(o);
    // Join dereferences the same result without a test, so bodies that give none must be refused
    // here.
    if (!stealth::PlainBytesFor(bodies_.files)) return failed(Outcome::Failed(kStealthBadFiles));
    if (c_.status) c_.status(0, "Preparing data to be write...");
    if (Outcome o = OpenKeyedCarrier(carrier_, c_.image, c_.kind); !o) return failed(o);
    if (Outcome o = ReadAdaptiveSamples(carrier_, samples_, true, true); !o) return failed(o);
    // The password is kept only once every read has succeeded.
    password_ = password;
    ready_ = true;
    return {};
}

// Works once for each Prepare, since ready_ is dropped at the start. On success carrier_ and
// samples_ are kept for Write; on failure everything is forgotten.
Outcome AdaptiveCarrierLayout::Join() {
    if (delegated_) return first_.Join();
    if (!ready_) return Outcome::Failed("No image has been read to be saved");
    ready_ = false;
    // Taken before the bodies are wiped, because the refusal text below needs the size.
    const uint64_t plain = *stealth::PlainBytesFor(bodies_.files);
    // Hide derives the master key in a cache of its own and wipes it before
    // it returns; the bodies and the password go as soon as it is done.
    report_ = samples_.Hide(bodies_.files, password_, c_.allowDetectable);
    bodies_.Wipe();
    sodium_memzero(password_.data(), password_.size());
    password_.clear();
    if (report_.failure == ad::Failure::kNone) {
        joined_ = true;
        return {};
    }
    Forget();
    switch (report_.failure) {
    case ad::Failure::kTooLarge:
    case ad::Failure::kAboveCap: {
        std::optional<ad::Count> count;
        Counted(count);
        Outcome o = count ? AdaptiveFits(plain, *count, c_.allowDetectable, kStealthTooLarge) : Outcome{};
        // AdaptiveFits is asked only for its detailed message. If it finds that the payload fits,
        // or there is no count to ask with, the general text is used, so a failed hide never
        // returns success.
        return o ? Outcome::Failed(kStealthTooLarge) : o;
    }
    case ad::Failure::kNoKey: return Outcome::Failed("Error to derive a key for encryption");
    case ad::Failure::kNoRoom: return Outcome::Failed(kNoRoom);
    default: return Outcome::Failed(kStealthBadFiles);
    }
}

// Leaves joined_ and the samples as they are, so the same hide can be written again to another
// path.
Outcome AdaptiveCarrierLayout::Write(const std::string& dest, bool replace) {
    if (delegated_) return first_.Write(dest, replace);
    const std::string kCannotWrite = "Cannot write the new image: ";
    if (!joined_) return Outcome::Failed("No image has been read to be saved");
    // The output is made from the open carrier together with samples read earlier, so the two must
    // still belong to the same content.
    if (!carrier_.Unchanged()) return Outcome::Failed(kCannotWrite + kChangedAfterRead);
    OutputFile out;
    if (OutputOutcome o = out.Open(dest, {.replace = replace}); !o) return Outcome::Failed(kCannotWrite + o.message);
    const AdaptiveSamples& changed = samples_;
    JpegCarrier* jpeg = JpegOf(carrier_);
    // JPEG samples are handed over whole, while other carriers ask for ranges through the
    // callback, which also widens the compact forms.
    OutputOutcome o = jpeg ? jpeg->WriteAdaptive(out, carrier_.fd, samples_.values) : carrier_.carrier->WriteStealth(
        out, carrier_.fd,
        [&changed](int32_t* values, uint64_t first, size_t n) { changed.CopyOut(values, first, n); });
    // Commit is reached only after a full write, and a failure of either step ends in Abandon.
    if (o) o = out.Commit();
    if (!o) {
        out.Abandon();
        return Outcome::Failed(kCannotWrite + o.message);
    }
    return {};
}

}  // namespace tovi
