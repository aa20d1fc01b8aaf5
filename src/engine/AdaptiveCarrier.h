#pragma once
// The adaptive stealth layout over a carrier file: its samples read whole
// (the costs look at every neighbourhood), counted, hidden in and looked at
// with a password. The engine and the extraction service both go through
// here; the layout itself (stealth/AdaptiveLayout.h) knows samples only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Outcome.h"
#include "engine/CarrierFile.h"
#include "engine/Layout.h"
#include "engine/StealthCarrier.h"
#include "engine/stealth/AdaptiveLayout.h"

namespace tovi {

// A carrier's samples in file order, with their uses and how they lie.
// Read compact, they are kept in the narrowest integers their range fits
// (a byte for 8-bit pictures, two for 16-bit sound), `values` staying empty:
// a 12-megapixel picture is 36 MB so, not 144.
struct AdaptiveSamples {
    std::vector<int32_t> values;
    std::vector<uint8_t> use;   // empty: every sample free
    stealth::Shape shape;
    SampleRange range;
    std::vector<float> costs;   // a JPEG picture's own (UERD); empty: the layout's
    std::optional<uint64_t> nonzeroAc;
    std::vector<uint8_t> bytes;    // compact, range within 0..255
    std::vector<int16_t> shorts;   // compact, range within 16 bits
    stealth::adaptive::Samples View() const {
        return {values.data(), use.empty() ? nullptr : use.data(), shape, range.lo, range.hi,
                costs.empty() ? nullptr : costs.data(), nonzeroAc};
    }
    uint64_t Size() const { return values.size() + bytes.size() + shorts.size(); }
    // n samples from `first` into `out`, whichever form they are kept in.
    void CopyOut(int32_t* out, uint64_t first, size_t n) const;
    stealth::adaptive::Count Count() const;
    stealth::adaptive::HideReport Hide(const std::vector<stealth::HiddenFile>& files, const std::string& password,
                                       bool allowAboveCap);
    std::optional<std::vector<stealth::HiddenFile>> Look(const std::string& password,
                                                         passwordkey::KeyCache& keys) const;
};

// The most samples a carrier may have for the adaptive layout, which reads
// all of them at once with their costs: a carrier of more (a picture of over
// 22 megapixels in colour, a JPEG of over a million blocks, a long sound)
// hides in the first stealth layout, which streams it.
inline constexpr uint64_t kAdaptiveMaxSamples = uint64_t(1) << 26;

// Whether the open carrier `cf` has more samples than that.
bool AdaptiveOversized(const CarrierFile& cf);

// Reads every sample of the open carrier `cf`; a failure says why the
// layout cannot use it. A JPEG picture's costs come with them unless
// `withCosts` is false (a reader needs none). `compact` keeps other
// carriers' samples as small as their range allows.
Outcome ReadAdaptiveSamples(CarrierFile& cf, AdaptiveSamples& out, bool withCosts = true, bool compact = false);

// The candidate and dry samples of the carrier `path` read as `kind`.
Outcome AdaptiveCount(const std::string& path, int32_t kind, stealth::adaptive::Count& count);

// The one decision on what the adaptive layout hides: whether a payload of
// `plainBytes` (see stealth::PlainBytesFor) fits a carrier of `count`
// samples, within the default cap unless a detectable carrier is allowed.
// Refused above the cap with the rate of the size class the payload is
// filled to, per dry sample; with `tooLarge` when it fits at no rate.
Outcome AdaptiveFits(uint64_t plainBytes, stealth::adaptive::Count count, bool allowDetectable,
                     const char* tooLarge);

// The default rate cap in sealed bits per dry sample (one a hide may change),
// and in a JPEG picture per nonzero AC coefficient.
double AdaptiveCapRate();
double AdaptiveJpegCapRate();

// The files the carrier holds for `password` in the adaptive layout; as
// StealthLook answers.
std::optional<std::vector<stealth::HiddenFile>> AdaptiveLook(const std::string& path, int32_t kind,
                                                             const std::string& password, std::string& why);

// The adaptive layout as the engine's layout: the same sealed file list as
// the first stealth layout, charged against the carrier's dry samples. A
// carrier of more than kAdaptiveMaxSamples samples goes to the first layout.
class AdaptiveCarrierLayout final : public Layout {
public:
    explicit AdaptiveCarrierLayout(const LayoutContext& context) : c_(context), first_(context) {}
    ~AdaptiveCarrierLayout() override;

    Outcome Charge(int64_t length, const std::string& title) const override;
    Outcome Usable() override;
    Outcome Fits(int64_t length) const override { return Charge(length, std::string()); }
    int32_t Taken() const override;
    int64_t Takes(int64_t length, const std::string& title) const override;
    int32_t Room() const override;
    Outcome Prepare(const std::string& password) override;
    Outcome Join() override;
    Outcome Write(const std::string& dest, bool replace) override;

    // The last hide's figures, for tests.
    const stealth::adaptive::HideReport& Report() const { return report_; }

private:
    // The counts of the carrier last asked about (a pass over all its
    // samples and their costs), or why it cannot be used; counted again
    // when it is saved anew.
    const Outcome& Counted(std::optional<stealth::adaptive::Count>& count) const;
    // Whether the carrier last asked about is too large for this layout.
    bool Oversized() const;
    void Forget();

    LayoutContext c_;
    StealthCarrierLayout first_;
    mutable bool oversized_ = false;
    mutable std::string countedFor_;
    mutable int32_t countedKind_ = kCarrierNone;
    mutable int64_t countedMtime_ = -1;
    mutable Outcome counted_;
    mutable std::optional<stealth::adaptive::Count> count_;

    // One hide: the carrier kept open, its samples (changed once joined),
    // the bodies and the password until the join, wiped after it.
    CarrierFile carrier_;
    AdaptiveSamples samples_;
    AttachedBodies bodies_;
    std::string password_;
    bool ready_ = false, joined_ = false, delegated_ = false;
    stealth::adaptive::HideReport report_;
};

}  // namespace tovi
